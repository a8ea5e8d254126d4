// SPDX-License-Identifier: MIT
#include "editor/main_window.h"

#include "editor/picture_view.h"
#include "fileio/file_dialogs.h"
#include "fileio/picture_loader.h"
#include "fileio/save_command.h"
#include "image/screen.h"
#include "matting/matting_run.h"

#include <cmath>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

namespace velorin::editor {

namespace {

// Builds a fixed-layout window around a workspace that holds the pictures, the trimap and the
// control models. A control's signal first writes its value into the workspace, and the pen bar
// then calls a handler there. Changes come back through the hooks, which repaint the views, move
// the circle, set the pen label or show an error. The controls must exist before the start-up
// picture loads, since that load may call these hooks. Processing and saving both stop when
// RestoreImage returns false.
constexpr int kClientWidth = 1231;
constexpr int kClientHeight = 653;
constexpr const char* kCaption = "Velorin";

Colour BaseColour(const QPalette& palette) {
    const QColor c = palette.color(QPalette::Base);
    return {static_cast<std::uint8_t>(c.blue()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.red())};
}

// A real left or top is snapped down to the whole pixel at or before it.
int SnapDown(double v) {
    // Floor, not a plain cast, which would cut toward zero: 7.9 gives 7 either way, but -2.5 gives
    // -3 here and -2 by a cast.
    return static_cast<int>(std::floor(v));
}

// Every control is a child widget: its parent owns and deletes it.
template <class W, class... Args> W* Child(Args&&... args) {
    // The arguments must include the parent; without one nothing would delete the widget.
    return new W(std::forward<Args>(args)...); // NOLINT(cppcoreguidelines-owning-memory)
}

// NOLINTBEGIN(bugprone-easily-swappable-parameters): object name, then the shown text
QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* button = Child<QPushButton>(QString::fromUtf8(text), parent);
    button->setObjectName(name);
    button->setGeometry(left, top, 85, 25);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* label = Child<QLabel>(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// NOLINTEND(bugprone-easily-swappable-parameters)

} // namespace

// MakeHooks runs before m_Ws is built, so it may only store lambdas: the controls they use don't
// exist until BuildControls. m_Options and m_Screen are declared ahead of m_Ws and are ready by
// then.
FrmTest::FrmTest(Options options)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_Options(std::move(options)), m_Ws(MakeHooks(), BaseColour(palette())) {
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(":/velorin/velorin.png"));
    // No layout: the controls keep their places whatever the frame's size.
    resize(kClientWidth, kClientHeight);
    BuildControls();
    WireEvents();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The dots per inch must be set before Load, because the DecodePicture hook passes
        // m_Screen on.
        m_Screen.SetDpi(screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY());
        // Centres by the client size, so resize comes first. On a 1920 x 1080 area at the origin
        // the two centres are (959, 539) and (615, 326), which puts the window at (344, 213).
        move(screen->availableGeometry().center() - rect().center());
    }
    // The window's load event.
    const std::string folder = m_Options.ProgramFolder.empty()
                                   ? QCoreApplication::applicationDirPath().toStdString()
                                   : m_Options.ProgramFolder;
    m_Ws.Load(folder);
}

// The members go first, m_Ws among them, and only then does QWidget delete the child controls, so
// a control's destructor must not reach into the workspace.
FrmTest::~FrmTest() = default;

Hooks FrmTest::MakeHooks() {
    Hooks hooks;
    hooks.DecodePicture = [this](const std::string& path) {
        return fileio::DecodePicture(path, m_Screen);
    };
    hooks.ShowError = [this](const std::string& text) {
        if (m_Options.ShowError) {
            m_Options.ShowError(text);
            return;
        }
        // The box is modal, so a start-up error holds the constructor until it is dismissed; the
        // window isn't visible then, and the box gets no parent.
        QMessageBox::critical(isVisible() ? this : nullptr, kCaption, QString::fromStdString(text));
    };
    hooks.Refresh = [this](Box box) { RefreshBox(box); };
    hooks.CircleChanged = [this] { PlaceCircle(); };
    hooks.SetPenLabel = [this](const std::string& text) {
        LblPen->setText(QString::fromStdString(text));
        LblPen->adjustSize();
    };
    hooks.StrokeEnd = [this](const image::Cimage& result) { m_Snapshot.Take(result); };
    return hooks;
}

void FrmTest::BuildControls() {
    PicSrc = Child<PictureView>(m_Ws.PicSrc.Backing, this);
    PicSrc->setObjectName("PicSrc");
    PicDest = Child<PictureView>(m_Ws.PicDest.Backing, this);
    PicDest->setObjectName("PicDest");
    RefreshBox(Box::Src);
    RefreshBox(Box::Dest);

    // As a child of PicSrc the circle is placed in that view's coordinates and clipped to it.
    Mouse = Child<CircleShape>(PicSrc);
    Mouse->setObjectName("Mouse");
    PlaceCircle();

    CmdOpen = MakeButton(this, "CmdOpen", "选择原图像", 8, 615);
    CmdDeal = MakeButton(this, "CmdDeal", "处理", 110, 615);
    CmdSave = MakeButton(this, "CmdSave", "保存Mask图", 216, 616);

    ChkErase = Child<QCheckBox>(QString::fromUtf8("删除前景或背景"), this);
    ChkErase->setObjectName("ChkErase");
    ChkErase->setGeometry(322, 618, 155, 25);
    ChkErase->setChecked(m_Ws.ChkErase);

    LblInfo = MakeLabel(this, "LblInfo", "画笔大小", 622, 626);

    ScrollPen = Child<QScrollBar>(Qt::Horizontal, this);
    ScrollPen->setObjectName("ScrollPen");
    ScrollPen->setGeometry(678, 624, 291, 20);
    // Range before value, since the bar clamps a value to its current range. Signals are connected
    // later, in WireEvents, so these first settings don't run the handlers.
    ScrollPen->setRange(10, 50);
    ScrollPen->setValue(m_Ws.ScrollPenValue);
    ScrollPen->setFocusPolicy(Qt::StrongFocus);

    LblPen = MakeLabel(this, "LblPen", m_Ws.LblPen.c_str(), 980, 628);

    setTabOrder(CmdOpen, PicDest);
    setTabOrder(PicDest, CmdSave);
    setTabOrder(CmdSave, PicSrc);
    setTabOrder(PicSrc, CmdDeal);
    setTabOrder(CmdDeal, ScrollPen);
    setTabOrder(ScrollPen, ChkErase);
    CmdOpen->setFocus();
}

void FrmTest::WireEvents() {
    ForwardPointer(PicSrc, this, m_Ws);
    // The model follows the controls before any handler reads it.
    connect(ScrollPen, &QScrollBar::valueChanged, this, [this](int value) {
        m_Ws.ScrollPenValue = value;
        m_Ws.ScrollPen_Change();
    });
    // sliderMoved comes only while the user drags; with tracking on, the default, the same step
    // also raises valueChanged, so both handlers can run for it.
    connect(ScrollPen, &QScrollBar::sliderMoved, this, [this](int value) {
        m_Ws.ScrollPenValue = value;
        m_Ws.ScrollPen_Scroll();
    });
    connect(ChkErase, &QCheckBox::toggled, this, [this](bool on) { m_Ws.ChkErase = on; });
    connect(CmdOpen, &QPushButton::clicked, this, &FrmTest::CmdOpen_Click);
    connect(CmdDeal, &QPushButton::clicked, this, &FrmTest::CmdDeal_Click);
    connect(CmdSave, &QPushButton::clicked, this, &FrmTest::CmdSave_Click);
}

void FrmTest::RefreshBox(Box box) {
    const PictureBox& model = box == Box::Src ? m_Ws.PicSrc : m_Ws.PicDest;
    PictureView* view = box == Box::Src ? PicSrc : PicDest;
    if (view == nullptr) {
        return;
    }
    view->setGeometry(SnapDown(model.Left), SnapDown(model.Top), model.Width, model.Height);
    // An unchanged geometry causes no repaint, so new pixels in a box of the same size need this
    // call.
    view->update();
}

void FrmTest::PlaceCircle() {
    if (Mouse == nullptr) {
        return;
    }
    const Circle& c = m_Ws.Mouse;
    Mouse->Place(c.Left, c.Top, c.Width, c.Height);
    Mouse->setVisible(c.Visible);
    Mouse->update();
}

// The window's unload event; closing always goes on.
void FrmTest::closeEvent(QCloseEvent* event) {
    m_Ws.Unload();
    event->accept();
}

// The commands; each button runs one.

void FrmTest::CmdOpen_Click() {
    fileio::OpenPicture(this, [this](const std::string& path) { m_Ws.LoadImageFile(path); });
}

bool FrmTest::EnsureMattingLibrary() {
    if (!m_LibraryTried) {
        // Set before the attempt, so a failed load isn't repeated: later clicks get false without
        // another message.
        m_LibraryTried = true;
        std::string error;
        if (!m_Library.LoadOrBeside(m_Options.LibraryPath, error) && m_Ws.m_Hooks.ShowError) {
            m_Ws.m_Hooks.ShowError(error);
        }
    }
    return m_Library.IsLoaded();
}

void FrmTest::CmdDeal_Click() {
    // The library comes first, so a load failure is reported even with no picture open.
    // RestoreImage must succeed before m_Image is dereferenced below.
    if (!EnsureMattingLibrary() || !m_Ws.RestoreImage()) {
        return;
    }
    const matting::RunBuffers buffers{*m_Ws.m_Image, m_Ws.m_Pristine, m_Ws.m_Result, m_Ws.m_Trimap,
                                      m_Ws.m_TrimapStride};
    // The busy cursor goes up before the first stamp and comes down after the last.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    matting::RunOutcome outcome;
    const auto elapsed = matting::RunMatting(
        m_Library.Function(), buffers,
        [this] {
            // repaint() paints before it returns, where update() would leave the painting to the
            // event loop, after RunMatting has ended.
            m_Ws.RedrawDest(true);
            PicDest->repaint(); // the refresh is part of the timed work
        },
        &outcome);
    // Restored before the early return, so the wait cursor doesn't stay up when RunMatting gives
    // no time.
    QApplication::restoreOverrideCursor();
    if (!elapsed) {
        return;
    }
    setWindowTitle(QString::fromStdString(
        matting::RunCaption(*elapsed, QLocale().decimalPoint().toStdString())));
    // A failed call still shows its picture and time, but is never passed off as a result.
    if (const std::string failure = matting::RunFailureText(outcome.Result);
        !failure.empty() && m_Ws.m_Hooks.ShowError) {
        m_Ws.m_Hooks.ShowError(failure);
    }
}

void FrmTest::CmdSave_Click() {
    // Without a picture there is nothing to save, so no dialog either.
    if (!m_Ws.RestoreImage()) {
        return;
    }
    // The dialog goes in as a callback so that this window can be its parent; filterIndex is
    // passed by reference, so the dialog can change the caller's value.
    fileio::SaveTrimap(
        m_Ws.m_Result, m_Ws.m_Trimap, m_Ws.m_TrimapStride,
        [this](const std::string& filter, const std::string& title, std::int16_t& filterIndex,
               const std::string& initialDir) {
            return API::ShowSaveDialog(this, filter, title, filterIndex, initialDir);
        },
        m_Ws.m_Hooks.ShowError);
}

} // namespace velorin::editor
