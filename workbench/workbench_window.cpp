// SPDX-License-Identifier: MIT
#include "workbench/workbench_window.h"

#include "fileio/file_dialogs.h"
#include "fileio/picture_loader.h"
#include "image/screen.h"
#include "matting/matting_run.h"
#include "tools/matte_images.h"
#include "workbench/command_line.h"
#include "workbench/pane_view.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace velorin::workbench {

namespace fs = std::filesystem;

namespace {

// Ties the shared workspace, brush tool and undo history to two panes, menus and a matting
// library. Pane signals go to the tool, and Follow puts what it changed on screen; finished steps
// pass through AfterStep, which may start a live run. Runs, scoring, on-screen foreground
// estimation and saving share one worker slot: StartWork runs the slow part on a thread, and
// WorkDone joins it and calls the follow-up on the window's thread. While work is under way Idle
// refuses edits and loads, which is what lets the worker read the workspace's buffers without a
// lock.
constexpr int kPenMin = editor::kWorkbenchPenMin;
constexpr int kPenMax = editor::kWorkbenchPenMax;
constexpr int kPenStart = 20;
constexpr const char* kNoPictureText = "文件 ▸ 打开图像…（Ctrl+O），或把图像拖到窗口里";
constexpr const char* kNoResultText = "还没有结果：按 F5 处理";
constexpr const char* kPngFilter = "PNG 图像|*.png";
// One entry for both, so a typed ".bmp" is kept and a bare name gets ".png".
constexpr const char* kTrimapFilter = "PNG 或 BMP 图像|*.png;*.bmp";

// Every child is owned by its Qt parent.
template <class W, class... Args> W* Child(Args&&... args) {
    return new W(std::forward<Args>(args)...); // NOLINT(cppcoreguidelines-owning-memory)
}

QString Qt8(const std::string& text) {
    return QString::fromStdString(text);
}

std::string FileName(const std::string& path) {
    return fs::path(path).filename().string();
}

std::string Quoted(const std::string& path) {
    return "“" + FileName(path) + "”";
}

std::string SizeText(int width, int height) {
    return std::to_string(width) + " × " + std::to_string(height);
}

// Every format this Qt reads, for the open dialog; patterns match in any letter case.
std::string PictureFilter() {
    // The set sorts the patterns and drops formats that differ only in case, giving text such as
    // "*.bmp;*.png".
    std::set<std::string> suffixes;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        suffixes.insert("*." + format.toLower().toStdString());
    }
    std::string patterns;
    for (const std::string& s : suffixes) {
        patterns += (patterns.empty() ? "" : ";") + s;
    }
    return "所有图像|" + patterns + "|所有文件|*";
}

// A tool result saying just this one thing.
editor::ToolResult Only(bool editor::ToolResult::*what) {
    editor::ToolResult result;
    // Sets the one flag the caller named. Commands that change the view without the tool use this
    // to go through Follow like the rest.
    result.*what = true;
    return result;
}

// The library's failure in the interface's language; the system's own text goes to stderr.
std::string LibraryFailureText(matting::LoadFailure failure, const std::string& path) {
    // An empty path means the library beside the program, so the message names that full path
    // instead of nothing.
    const std::string name =
        path.empty() ? matting::ProgramFolder() + "/" + matting::kLibraryFileName : path;
    // Stays in place for the cases below that have no wording of their own.
    std::string reason = "无法载入。";
    switch (failure) {
    case matting::LoadFailure::Missing:
        reason = "文件不存在。";
        break;
    case matting::LoadFailure::NotLoadable:
        reason = "不是能在本机载入的共享库，或缺少它所依赖的库。";
        break;
    case matting::LoadFailure::NoEntryPoint:
        reason = "其中没有 AlphaMatting 入口。";
        break;
    case matting::LoadFailure::EmptyPath:
    case matting::LoadFailure::BadPath:
    case matting::LoadFailure::None:
        break;
    }
    return "无法载入算法库“" + name + "”：" + reason;
}

// Drops the padding at the end of each row: with stride 8 and width 5 it takes bytes 0 to 4, then
// 8 to 12. ScoreLine needs this because the plane it scores has no stride.
std::vector<std::uint8_t> Packed(std::span<const std::uint8_t> bytes, int stride, int width,
                                 int height) {
    std::vector<std::uint8_t> packed;
    packed.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const auto row =
            bytes.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                          static_cast<std::size_t>(width));
        packed.insert(packed.end(), row.begin(), row.end());
    }
    return packed;
}

} // namespace

// MakeHooks runs while the members are still being set up, before panes and labels exist, which is
// why the hooks test their pointers for null.
WorkbenchWindow::WorkbenchWindow(Options options)
    : m_Options(std::move(options)), m_Ws(MakeHooks()) {
    setWindowTitle(QString::fromUtf8(kWorkbenchTitle));
    setWindowIcon(QIcon(":/velorin/velorin.png"));
    setAcceptDrops(true);
    resize(1280, 760);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // OpenPicture passes this on to the decoder with each picture.
        m_Screen.SetDpi(screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY());
    }

    auto* splitter = Child<QSplitter>(Qt::Horizontal, this);
    splitter->setObjectName("Splitter");
    // Both panes hold a reference to the same m_Transform, so one zoom or pan moves both pictures
    // together.
    m_WorkView = Child<PaneView>(m_Transform, splitter);
    m_WorkView->setObjectName("WorkView");
    m_WorkView->SetPlaceholder(QString::fromUtf8(kNoPictureText));
    m_ResultView = Child<PaneView>(m_Transform, splitter);
    m_ResultView->setObjectName("ResultView");
    splitter->addWidget(m_WorkView);
    splitter->addWidget(m_ResultView);
    splitter->setChildrenCollapsible(false);
    setCentralWidget(splitter);

    // Actions come first because the tool bar shows the same action objects as the menus, and the
    // panes must exist before WireViews connects them.
    BuildActions();
    BuildToolBar();
    WireViews();
    // The slider took its start value before its signal was connected, so the workspace is given
    // the pen size by hand.
    m_Ws.ScrollPenValue = kPenStart;
    m_Ws.ScrollPen_Change();
    // With no picture loaded this puts up the placeholder and greys out the commands that need
    // one.
    PictureChanged();
    SetStatus("就绪。");
}

// A run cannot be stopped inside the library: the window waits for it before its buffers and
// the library go, and the run's finish, still queued, goes with the window.
WorkbenchWindow::~WorkbenchWindow() {
    // A std::thread destroyed while joinable would end the program.
    if (m_Worker.joinable()) {
        m_Worker.join();
    }
    // The follow-up that would have restored the cursor will not run any more, so the override set
    // at the start of the work is undone here.
    if (Busy()) {
        QApplication::restoreOverrideCursor();
    }
}

editor::Hooks WorkbenchWindow::MakeHooks() {
    editor::Hooks hooks;
    // The picture was decoded (with its reason on failure) before the load was asked for.
    hooks.DecodePicture = [this](const std::string&) { return std::exchange(m_Decoded, {}); };
    // The workspace's one fixed text is the bench's; this window names the file and the reason.
    hooks.ShowError = [](const std::string&) {};
    // The Dest box is the composite. The other views show m_ViewImage or a placeholder, so a
    // change to it needs no repaint while they are up.
    hooks.Refresh = [this](editor::Box box) {
        if (box == editor::Box::Src && m_WorkView != nullptr) {
            m_WorkView->update();
        } else if (box == editor::Box::Dest && m_ResultView != nullptr &&
                   m_View == ResultView::Composite) {
            m_ResultView->update();
        }
    };
    hooks.SetPenLabel = [this](const std::string& text) {
        if (m_PenLabel != nullptr) {
            m_PenLabel->setText(Qt8(text));
        }
    };
    // No stroke snapshots here: the workbench paints through its own tool, not these hooks.
    return hooks;
}

// Creates each command once, with its object name, shortcut and slot, then places it in menus;
// BuildToolBar reuses some of them. The helper lambdas serve this method alone, but the slots they
// return live on in the connections, so those capture by value.
void WorkbenchWindow::BuildActions() {
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): object name, then the shown text
    const auto action = [this](const char* name, const char* text, const QKeySequence& key,
                               auto slot) {
        auto* a = Child<QAction>(QString::fromUtf8(text), this);
        a->setObjectName(name);
        if (!key.isEmpty()) {
            a->setShortcut(key);
        }
        connect(a, &QAction::triggered, this, slot);
        addAction(a); // shortcuts work with the menu bar hidden too
        return a;
    };
    QMenu* file = menuBar()->addMenu(QString::fromUtf8("文件(&F)"));
    using Command = bool (WorkbenchWindow::*)(const std::string&);
    // An open command asks for an existing file, a save command for a name beside the picture.
    const auto opener = [this](const char* title, Command open) {
        // title and open are copied because the returned slot outlives this call; the title texts
        // are literals and last for the whole program.
        return [this, title, open] {
            const std::string path =
                API::ShowOpenDialog(this, PictureFilter(), title, PictureFolder());
            if (!path.empty()) {
                (this->*open)(path);
            }
        };
    };
    const auto saver = [this](const char* title, const char* filter, const char* ending,
                              Command save) {
        return [this, title, filter, ending, save] {
            std::int16_t index = 1;
            const std::string path =
                API::ShowSaveDialog(this, filter, title, index, DefaultName(ending));
            // An empty path means no name was chosen, and then nothing is saved.
            if (!path.empty()) {
                (this->*save)(path);
            }
        };
    };
    m_OpenPicture = action("ActOpenPicture", "打开图像…", QKeySequence(Qt::CTRL | Qt::Key_O),
                           opener("打开图像", &WorkbenchWindow::OpenPicture));
    m_OpenTrimap = action("ActOpenTrimap", "打开三分图…", QKeySequence(Qt::CTRL | Qt::Key_T),
                          opener("打开三分图", &WorkbenchWindow::OpenTrimap));
    m_OpenTruth = action("ActOpenTruth", "打开真值 Alpha…", QKeySequence(Qt::CTRL | Qt::Key_G),
                         opener("打开真值 Alpha", &WorkbenchWindow::OpenTruth));
    m_SaveTrimap =
        action("ActSaveTrimap", "保存三分图…", QKeySequence(Qt::CTRL | Qt::Key_S),
               saver("保存三分图", kTrimapFilter, "-trimap.png", &WorkbenchWindow::SaveTrimap));
    m_SaveAlpha =
        action("ActSaveAlpha", "保存 Alpha…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A),
               saver("保存 Alpha", kPngFilter, "-alpha.png", &WorkbenchWindow::SaveAlpha));
    m_SaveCutout =
        action("ActSaveCutout", "保存抠图…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
               saver("保存抠图", kPngFilter, "-cutout.png", &WorkbenchWindow::SaveCutout));
    QAction* quit =
        action("ActQuit", "退出", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
    file->addActions({m_OpenPicture, m_OpenTrimap, m_OpenTruth});
    file->addSeparator();
    file->addActions({m_SaveTrimap, m_SaveAlpha, m_SaveCutout});
    file->addSeparator();
    file->addAction(quit);

    QMenu* edit = menuBar()->addMenu(QString::fromUtf8("编辑(&E)"));
    m_Run = action("ActRun", "处理", QKeySequence(Qt::Key_F5), [this] { Run(); });
    // Replaces the shortcut list instead of adding to it, so F5 is named again.
    m_Run->setShortcuts(
        {QKeySequence(Qt::Key_F5), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    m_Erase = action("ActErase", "擦除", QKeySequence(Qt::Key_E), [] {});
    m_Erase->setCheckable(true);
    m_Erase->setToolTip(QString::fromUtf8("擦除前景或背景标记（E）"));
    // Hangs on toggled, not triggered, so a change made by setChecked reaches the workspace as
    // well; the triggered slot above is empty for that reason.
    connect(m_Erase, &QAction::toggled, this, [this](bool on) { m_Ws.ChkErase = on; });
    m_Undo = action("ActUndo", "撤销", QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { Undo(); });
    m_Redo = action("ActRedo", "重做", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                    [this] { Redo(); });
    m_Redo->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    // StepRadius reports what it changed, and Follow then moves the slider, the label and the
    // circle to the new size.
    QAction* smaller = action("ActPenSmaller", "画笔变小", QKeySequence(Qt::Key_BracketLeft),
                              [this] { Follow(m_Tool.StepRadius(-1)); });
    QAction* larger = action("ActPenLarger", "画笔变大", QKeySequence(Qt::Key_BracketRight),
                             [this] { Follow(m_Tool.StepRadius(1)); });
    edit->addActions({m_Undo, m_Redo});
    edit->addSeparator();
    edit->addActions({m_Run, m_Erase, smaller, larger});

    QMenu* view = menuBar()->addMenu(QString::fromUtf8("视图(&V)"));
    // The group is exclusive by default, so checking one view unchecks the others.
    m_Views = Child<QActionGroup>(this);
    const std::pair<ResultView, const char*> views[] = {{ResultView::Composite, "合成（洋红底）"},
                                                        {ResultView::Alpha, "Alpha 遮罩"},
                                                        {ResultView::Trimap, "三分图"},
                                                        {ResultView::Cutout, "抠图（棋盘格底）"}};
    for (const auto& entry : views) {
        const ResultView which = entry.first;
        const char* text = entry.second;
        // The enum value names the action and picks its digit key: 2 gives "ActView2" and the key
        // 2. ShowView finds the action by that name, so both places must build it alike; the key 0
        // belongs to fitting the view.
        const int n = static_cast<int>(which);
        QAction* a = action(("ActView" + std::to_string(n)).c_str(), text,
                            QKeySequence(Qt::Key_0 + n), [this, which] { ShowView(which); });
        a->setCheckable(true);
        a->setChecked(which == m_View);
        m_Views->addAction(a);
        view->addAction(a);
    }
    view->addSeparator();
    view->addAction(action("ActFit", "适合窗口", QKeySequence(Qt::Key_0), [this] { FitView(); }));
    view->addAction(action("ActActualSize", "实际大小（100%）", QKeySequence(Qt::CTRL | Qt::Key_1),
                           [this] { ActualSize(); }));
    view->addSeparator();
    m_LiveAction = action("ActLive", "实时处理", QKeySequence(Qt::Key_L), [] {});
    m_LiveAction->setCheckable(true);
    // Listening to toggled lets SetLive and FinishRun switch live mode by setting the tick, with
    // m_Live following.
    connect(m_LiveAction, &QAction::toggled, this, [this](bool on) { m_Live.SetOn(on); });
    view->addAction(m_LiveAction);

    QMenu* help = menuBar()->addMenu(QString::fromUtf8("帮助(&H)"));
    help->addAction(action("ActAbout", "关于 Velorin 工作台", QKeySequence(), [this] {
        QMessageBox::about(this, QString::fromUtf8("关于 Velorin 工作台"),
                           Qt8(VersionText() + "\n" + UsageText()));
    }));
}

void WorkbenchWindow::BuildToolBar() {
    QToolBar* bar = addToolBar(QString::fromUtf8("工具栏"));
    bar->setObjectName("ToolBar");
    bar->setMovable(false);
    bar->addAction(m_OpenPicture);
    bar->addAction(m_OpenTrimap);
    bar->addSeparator();
    bar->addAction(m_Run);
    bar->addAction(m_Erase);
    bar->addSeparator();
    bar->addWidget(Child<QLabel>(QString::fromUtf8(" 画笔大小 "), bar));
    m_PenSlider = Child<QSlider>(Qt::Horizontal, bar);
    m_PenSlider->setObjectName("PenSize");
    m_PenSlider->setRange(kPenMin, kPenMax);
    // Set before the connection below, so it does not run the handler while m_PenLabel is still
    // missing.
    m_PenSlider->setValue(kPenStart);
    m_PenSlider->setFixedWidth(200);
    m_PenSlider->setFocusPolicy(Qt::NoFocus); // keys stay the window's shortcuts
    bar->addWidget(m_PenSlider);
    m_PenLabel = Child<QLabel>(QString::number(kPenStart), bar);
    m_PenLabel->setObjectName("PenLabel");
    m_PenLabel->setMinimumWidth(32);
    bar->addWidget(m_PenLabel);
    // The value goes to the workspace, whose hook writes the label; Follow then redraws the brush
    // circle, as its radius may have changed while the pointer stood still.
    connect(m_PenSlider, &QSlider::valueChanged, this, [this](int value) {
        m_Ws.ScrollPenValue = value;
        m_Ws.ScrollPen_Change();
        Follow(Only(&editor::ToolResult::OverlayMoved));
    });
}

void WorkbenchWindow::WireViews() {
    // The flag tells WirePane which pane may paint.
    WirePane(m_WorkView, true);
    WirePane(m_ResultView, false);
    // The working view's pane sets where both show the picture.
    connect(m_WorkView, &PaneView::Resized, this, [this](int width, int height) {
        m_Transform.SetPane(width, height);
        m_WorkView->update();
        m_ResultView->update();
    });
}

// Both views zoom and pan the one transform; only the working view paints.
void WorkbenchWindow::WirePane(PaneView* pane, bool work) {
    connect(pane, &PaneView::PointerPressed, this,
            [this, pane, work](int b, int s, float x, float y) {
                // During a run a press over the working view only pans, as over the result.
                const bool refused = work && Busy() && (b == 1 || b == 2) && !pane->SpaceHeld();
                // The press is not dropped: the tool still gets it with painting switched off, so
                // a drag can pan while the worker reads the trimap. With Space held it is a pan
                // anyway and needs no message.
                if (refused) {
                    SetStatus(kBusyText);
                }
                Follow(m_Tool.Press(b, s, pane->SpaceHeld(), x, y, work && !refused));
            });
    connect(pane, &PaneView::PointerMoved, this,
            [this, work](int, int, float x, float y) { Follow(m_Tool.Move(x, y, work)); });
    connect(pane, &PaneView::PointerReleased, this,
            [this](int b, int, float x, float y) { Follow(m_Tool.Release(b, x, y)); });
    connect(pane, &PaneView::Wheeled, this, [this, work](int s, double notches, float x, float y) {
        Follow(m_Tool.Wheel(s, notches, x, y, work));
    });
    if (work) {
        // The result pane needs no such signal, since circle and outline are drawn on the working
        // pane alone.
        connect(pane, &PaneView::PointerLeft, this, [this] { Follow(m_Tool.Leave()); });
    }
}

// What the tool changed, on screen; a finished stroke or fill is a step.
void WorkbenchWindow::Follow(const editor::ToolResult& result) {
    // A moved view changes each pixel of both panes. Otherwise just the painted pixels of the
    // working pane are redrawn, which keeps a stroke on a large picture quick.
    if (result.ViewMoved) {
        m_WorkView->update();
        m_ResultView->update();
    } else if (!result.Painted.Empty()) {
        m_WorkView->UpdateImageRect(result.Painted);
    }
    if (result.RadiusChanged) {
        ShowPenRadius();
    }
    if (result.OverlayMoved || result.ViewMoved || result.RadiusChanged) {
        // Radius 0 is how the pane is told to hide the circle. Zooming changes the circle's size
        // on screen, so a moved view comes here too.
        m_WorkView->SetCircle(m_Tool.CircleX(), m_Tool.CircleY(),
                              m_Tool.CircleVisible() ? m_Tool.CircleRadius() : 0);
        m_WorkView->SetOutline(m_Tool.Outline());
    }
    if (result.StepDone) {
        // The empty rectangle says that no further redraw is needed: the stroke's pixels were
        // handled as they were painted.
        AfterStep({}, true);
    }
}

// The trimap changed by a step (already redrawn unless changed says where): the views that
// follow it, the undo actions, a live run.
void WorkbenchWindow::AfterStep(const editor::PixelRect& changed, bool live) {
    m_WorkView->UpdateImageRect(changed);
    UpdateActions();
    // A live run refreshes the result view itself in FinishRun, so the trimap view is refreshed
    // here only when no run is asked for.
    if (live && m_Live.On()) {
        StartRun(true);
    } else if (m_View == ResultView::Trimap) {
        RefreshResult();
    }
}

void WorkbenchWindow::ShowPenRadius() {
    // Without the blocker setValue would fire valueChanged and pass through ScrollPen_Change and
    // Follow a second time.
    const QSignalBlocker quiet(m_PenSlider); // the radius is set already
    m_PenSlider->setValue(m_Ws.m_PenSize);
    m_Ws.ScrollPenValue = m_Ws.m_PenSize;
    m_PenLabel->setText(QString::number(m_Ws.m_PenSize));
}

void WorkbenchWindow::Undo() {
    if (Idle()) {
        // Counts as a step like a stroke: with live mode on, undoing starts a run on the restored
        // trimap.
        AfterStep(m_Painter.Undo(), true);
    }
}

void WorkbenchWindow::Redo() {
    if (Idle()) {
        AfterStep(m_Painter.Redo(), true);
    }
}

void WorkbenchWindow::FitView() {
    m_Transform.Fit();
    Follow(Only(&editor::ToolResult::ViewMoved));
}

void WorkbenchWindow::ActualSize() {
    // Zooms about the pane's centre, so the image point in the middle stays where it is.
    m_Transform.SetScaleAbout(m_Transform.PaneWidth() / 2.0, m_Transform.PaneHeight() / 2.0, 1);
    Follow(Only(&editor::ToolResult::ViewMoved));
}

void WorkbenchWindow::SetLive(bool on) {
    // Goes through the action, so the menu tick and m_Live cannot drift apart.
    m_LiveAction->setChecked(on);
}

void WorkbenchWindow::Message(const std::string& text) {
    // A callback in the options takes the place of the modal box, so the window can be driven
    // without anyone to close it.
    if (m_Options.ShowMessage) {
        m_Options.ShowMessage(text);
        return;
    }
    // A window not yet shown is no use as an owner, so the box then stands alone.
    QMessageBox::warning(isVisible() ? this : nullptr, QString::fromUtf8(kWorkbenchTitle),
                         Qt8(text));
}

bool WorkbenchWindow::Question(const std::string& text) {
    if (m_Options.Ask) {
        return m_Options.Ask(text);
    }
    return QMessageBox::question(this, QString::fromUtf8(kWorkbenchTitle), Qt8(text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

void WorkbenchWindow::SetStatus(const std::string& text) {
    // The label is made by the first call, which the constructor's own messages trigger.
    if (m_StatusText == nullptr) {
        m_StatusText = Child<QLabel>(statusBar());
        m_StatusText->setObjectName("StatusText");
        m_StatusText->setTextInteractionFlags(Qt::TextSelectableByMouse); // scores can be copied
        statusBar()->addWidget(m_StatusText, 1);
    }
    m_StatusText->setText(Qt8(text));
}

std::string WorkbenchWindow::StatusText() const {
    return m_StatusText != nullptr ? m_StatusText->text().toStdString() : std::string();
}

bool WorkbenchWindow::EnsureLibrary() {
    // The library is tried once per window. After a failure later calls skip the load and the
    // message box and leave just the status text, so repeated F5 presses do not stack up boxes.
    if (!m_LibraryTried) {
        m_LibraryTried = true;
        std::string error;
        if (!m_Library.LoadOrBeside(m_Options.LibraryPath, error)) {
            std::cerr << kProgramName << ": " << error << '\n'; // the system's own words
            Message(LibraryFailureText(m_Library.Failure(), m_Options.LibraryPath));
        }
    }
    if (!m_Library.IsLoaded()) {
        SetStatus("没有算法库，无法处理。");
    }
    return m_Library.IsLoaded();
}

// Gate for whatever replaces the picture, the trimap or the matte, or starts work. A refusal puts
// its reason in the status bar, so callers can simply return.
bool WorkbenchWindow::Idle() {
    if (Busy()) {
        SetStatus(kBusyText);
        return false;
    }
    // The worker reads the trimap; a stroke still being drawn would change it under it.
    if (m_Tool.Painting()) {
        SetStatus(kPaintingText);
        return false;
    }
    return true;
}

bool WorkbenchWindow::OpenPicture(const std::string& path) {
    if (!Idle()) {
        return false;
    }
    std::string reason;
    // Decoded before any state is touched, so a file that cannot be read leaves the current
    // picture and its matte in place.
    std::optional<image::Picture> picture = fileio::DecodePicture(path, reason, m_Screen);
    if (!picture) {
        Message("无法打开图像" + Quoted(path) + "：" + reason);
        return false;
    }
    // LoadImageFile asks for its picture through the DecodePicture hook, which moves this one out.
    // The reset after the call drops it should the hook not have been used.
    m_Decoded = std::move(picture);
    m_Ws.LoadImageFile(path);
    m_Decoded.reset();
    // Matte, truth and foreground belong to the old picture's pixels and would not match the new
    // one's size.
    m_Matte.clear();
    m_Truth.reset();
    m_Foreground.reset();
    if (!m_Ws.HasPicture()) {
        // Decoded already, so only memory can have failed the load.
        m_PicturePath.clear();
        PictureChanged();
        Message("无法打开图像" + Quoted(path) + "：内存不足。");
        return false;
    }
    m_PicturePath = path;
    PictureChanged();
    SetStatus("已打开 " + FileName(path) + "（" +
              SizeText(m_Ws.m_Image->Width(), m_Ws.m_Image->Height()) + "）。");
    return true;
}

void WorkbenchWindow::PictureChanged() {
    const bool has = m_Ws.HasPicture();
    // The pointer is handed over afresh after each load, since the workspace may have put another
    // image object in its place; keeping the old one could leave the pane pointing at freed
    // memory.
    m_WorkView->SetPicture(has ? m_Ws.m_Image.get() : nullptr);
    setWindowTitle(QString::fromUtf8(kWorkbenchTitle) +
                   (has ? QString::fromUtf8(" — ") + Qt8(FileName(m_PicturePath)) : QString()));
    // A new picture (or none) is shown fitted, with a history of its own.
    m_Transform.SetPicture(has ? m_Ws.m_Image->Width() : 0, has ? m_Ws.m_Image->Height() : 0);
    // Undo steps describe the former trimap and must not be applied to a new one.
    m_Painter.Reset();
    m_ResultView->update();
    RefreshResult();
    UpdateActions();
}

// Has to be called after each change of picture, matte, history or busy state, as the actions do
// not watch these themselves.
void WorkbenchWindow::UpdateActions() {
    const bool has = m_Ws.HasPicture();
    const bool idle = !Busy();
    // Stays enabled during a run; LoadSameSize then refuses through Idle and says why in the
    // status bar.
    m_OpenTruth->setEnabled(has);
    m_OpenPicture->setEnabled(idle);
    m_OpenTrimap->setEnabled(has && idle);
    m_Run->setEnabled(has && idle);
    m_SaveTrimap->setEnabled(has && idle);
    m_SaveAlpha->setEnabled(has && idle && HasMatte());
    m_SaveCutout->setEnabled(has && idle && HasMatte());
    m_Undo->setEnabled(idle && m_Painter.CanUndo());
    m_Redo->setEnabled(idle && m_Painter.CanRedo());
}

// Shared first half of opening a trimap or a truth: checks that the window is idle and has a
// picture, reads the file and compares sizes. Each failure is reported here, so callers return
// quietly on nullopt.
std::optional<GreyPicture> WorkbenchWindow::LoadSameSize(const std::string& path,
                                                         const char* what) {
    if (!Idle()) {
        return std::nullopt;
    }
    if (!m_Ws.HasPicture()) {
        Message("请先打开图像。");
        return std::nullopt;
    }
    std::string reason;
    std::optional<GreyPicture> grey = LoadGreyPicture(path, reason);
    if (!grey) {
        Message("无法打开" + std::string(what) + Quoted(path) + "：" + reason);
        return std::nullopt;
    }
    const int width = m_Ws.m_Image->Width();
    const int height = m_Ws.m_Image->Height();
    // Both kinds of file are used pixel by pixel against the picture, so a size that is off by one
    // is refused, not scaled.
    if (grey->Width != width || grey->Height != height) {
        Message(what + Quoted(path) + "的大小是 " + SizeText(grey->Width, grey->Height) +
                "，图像是 " + SizeText(width, height) + "，没有载入。");
        return std::nullopt;
    }
    return grey;
}

bool WorkbenchWindow::ApplyTrimap(const GreyPicture& grey, const std::string& path) {
    if (!grey.Grey) {
        Message("三分图" + Quoted(path) + "不是灰度图像（0 背景，255 前景，其余未知），没有载入。");
        return false;
    }
    const editor::PixelRect changed = m_Painter.ReplaceTrimap(grey.Values, grey.Stride);
    // An empty rectangle means there is no step to show, so neither undo actions nor status
    // change.
    if (changed.Empty()) {
        return false;
    }
    AfterStep(changed, false); // one undo step; a load is no stroke, so no live run
    SetStatus("已载入三分图 " + FileName(path) + "。");
    return true;
}

bool WorkbenchWindow::OpenTrimap(const std::string& path) {
    const std::optional<GreyPicture> grey = LoadSameSize(path, "三分图");
    return grey && ApplyTrimap(*grey, path);
}

bool WorkbenchWindow::OpenTruth(const std::string& path) {
    // This first read serves the size and grey checks; the values come from the second read below,
    // in the form the scoring takes.
    const std::optional<GreyPicture> grey = LoadSameSize(path, "真值 Alpha");
    if (!grey) {
        return false;
    }
    if (!grey->Grey) {
        Message("真值 Alpha" + Quoted(path) + "不是灰度图像，没有载入。");
        return false;
    }
    // Values read as velorin-matte reads them (16-bit grey keeps its precision), so the scores
    // are the tool's for the same files.
    matting::GreyPlane truth;
    std::string error;
    if (!tools::LoadUnitGrey(path, truth, error)) {
        Message("无法打开真值 Alpha" + Quoted(path) + "：" + error);
        return false;
    }
    // Used from the next run on; a matte already on screen is not scored again.
    m_Truth = std::move(truth);
    SetStatus("已载入真值 Alpha " + FileName(path) + "，处理后显示误差。");
    return true;
}

void WorkbenchWindow::OpenFiles(const std::vector<std::string>& files) {
    // The position decides the role: picture, trimap, truth. The later two need the picture, so
    // the first failure ends the sequence.
    const std::function<bool(const std::string&)> steps[] = {
        [this](const std::string& p) { return OpenPicture(p); },
        [this](const std::string& p) { return OpenTrimap(p); },
        [this](const std::string& p) { return OpenTruth(p); }};
    for (std::size_t i = 0; i < files.size() && i < std::size(steps); ++i) {
        if (!steps[i](files[i])) {
            return;
        }
    }
}

void WorkbenchWindow::Run() {
    StartRun(false);
}

// Prepares a job on the window's thread, lets the worker make the library call and leaves the rest
// to FinishRun. live tells FinishRun whether the run's time may switch live mode off.
void WorkbenchWindow::StartRun(bool live) {
    if (!Idle()) {
        return;
    }
    m_LastRunTime = 0;
    if (!m_Ws.HasPicture()) {
        SetStatus("请先打开图像。");
        return;
    }
    if (!EnsureLibrary()) {
        return;
    }
    const matting::RunBuffers buffers{*m_Ws.m_Image, m_Ws.m_Pristine, m_Ws.m_Result, m_Ws.m_Trimap,
                                      m_Ws.m_TrimapStride};
    auto job = std::make_unique<matting::MattingJob>();
    // Prepared before m_Job is set and the cursor changed, so running out of memory here leaves
    // nothing to undo.
    if (!job->Prepare(m_Library.Function(), buffers, true)) {
        Message("无法处理：内存不足。");
        return;
    }
    m_Job = std::move(job);
    m_LiveRun = live;
    // EndRun takes this cursor off again, so each way through FinishRun has to reach it.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    SetStatus(kRunningText);
    UpdateActions();
    // The worker gets a plain pointer; m_Job keeps the object until EndRun, which comes after the
    // thread has been joined.
    StartWork([job = m_Job.get()] { job->Call(); }, [this] { FinishRun(); });
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the work, then what follows it
void WorkbenchWindow::StartWork(const std::function<void()>& work, std::function<void()> then) {
    // There is one m_Then and one m_Worker, so work may start only when none is under way. The
    // follow-up is stored before the thread exists, because WorkDone will look for it.
    m_Then = std::move(then);
    try {
        // work is copied, not moved: should the thread not start, it runs here.
        m_Worker = std::thread([this, work] {
            work();
            // Queued, so WorkDone runs on the window's thread, where widgets may be touched. Qt
            // drops the call if the window has been destroyed by then.
            QMetaObject::invokeMethod(
                this, [this] { WorkDone(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work on this one, the window waiting as the bench's does.
        work();
        // Called directly here: no thread was started, so there is nothing to join and the
        // follow-up runs before StartWork returns.
        WorkDone();
    }
}

void WorkbenchWindow::WorkDone() {
    if (m_Worker.joinable()) {
        // Joined before the follow-up runs, because that may call StartWork again, as FinishRun
        // does for the scores, and assigning to a joinable std::thread ends the program. The join
        // also makes the worker's results visible here.
        m_Worker.join();
    }
    // m_Then is emptied first, so a follow-up that starts new work can store its own successor
    // without destroying the function being run.
    std::exchange(m_Then, {})();
    // A cut-out asked for while the worker was busy is made now.
    if (!Busy() && std::exchange(m_CutoutWanted, false) && m_View == ResultView::Cutout) {
        // Reached once no work is left. The request is cleared even if another view has been
        // chosen since, and choosing the cut-out again asks anew.
        RefreshResult();
    }
}

void WorkbenchWindow::EndRun() {
    // Released before UpdateActions, which must see the run as over to enable the commands again.
    m_Job.reset();
    QApplication::restoreOverrideCursor();
    UpdateActions();
}

namespace {

// The scores of a matte (TrimapStride bytes a row) against the truth over the unknown pixels,
// as velorin-matte prints them; "" when there is no memory for them.
std::string ScoreLine(const std::vector<std::uint8_t>& matte, std::span<const std::uint8_t> trimap,
                      int stride, const matting::GreyPlane& truth) {
    try {
        const int width = truth.width;
        const int height = truth.height;
        // The truth was checked against the picture's size when it was opened, so its width and
        // height also fit matte and trimap.
        const std::vector<std::uint8_t> alpha = Packed(matte, stride, width, height);
        matting::GreyPlane a{width, height, {}};
        a.values.reserve(alpha.size());
        for (const std::uint8_t v : alpha) {
            // Scores work on 0 to 1: the byte 51 becomes 0.2 and 255 becomes 1.
            a.values.push_back(v / 255.0);
        }
        return matting::ErrorsText(
            matting::ScoreMatte(a, truth, Packed(trimap, stride, width, height)));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace

// Takes the job's outcome on the window's thread and ends in one of three ways: a failure with a
// message, a matte without scores, or a second piece of work that scores it. Each path calls
// EndRun once, the last from the scoring's follow-up.
void WorkbenchWindow::FinishRun() {
    matting::RunOutcome outcome;
    m_Job->Finish(
        [this] {
            if (m_View == ResultView::Composite) {
                // repaint draws at once, where update would wait for the event loop and fall
                // outside the measured time.
                m_ResultView->repaint(); // as in the bench, the refresh is part of the timed work
            }
        },
        &outcome);
    m_LastRunTime = m_Job->WorkTime();
    // The colours were estimated for the previous matte, so they go whether the run succeeded or
    // not.
    m_Foreground.reset();
    if (outcome.Result < 0) {
        m_Matte.clear();
        RefreshResult();
        EndRun();
        const std::string text = matting::RunFailureText(outcome.Result);
        // The status bar takes the first line of the text; without a line break find gives npos
        // and substr returns it whole.
        SetStatus(text.substr(0, text.find('\n')));
        // Shown after EndRun, so the window is idle again while the box is open.
        Message(text);
        return;
    }
    m_Matte = std::move(outcome.Matte);
    // Called while the run still counts as busy. With the cut-out view up, RefreshResult therefore
    // notes the wish instead of starting an estimate, which would compete with the scoring below
    // for the one worker; WorkDone picks it up later.
    RefreshResult();
    std::string caption =
        matting::RunCaption(m_LastRunTime, QLocale().decimalPoint().toStdString());
    // RunTook is asked about live runs alone, so a slow run started with F5 does not turn live
    // mode off. The time is scaled to milliseconds first.
    const bool liveOff =
        m_LiveRun && m_Live.RunTook(static_cast<double>(m_LastRunTime) / API::kFixedMsScale);
    if (liveOff) {
        // Clearing the tick also switches m_Live off through the toggled connection.
        m_LiveAction->setChecked(false);
    }
    // Captured by value by the scoring follow-up too, so the reason for leaving live mode stays in
    // the status bar instead of being replaced by the scores.
    const auto show = [this, liveOff](const std::string& status) {
        SetStatus(liveOff ? m_Live.Reason() : status);
    };
    if (outcome.Result == VELORIN_NOTHING_KNOWN || !m_Truth) {
        show(outcome.Result == VELORIN_NOTHING_KNOWN ? kNothingMarkedText : caption);
        EndRun();
        return;
    }
    // Scored after the time was taken, so the time is the run's alone, and off this thread: at
    // 24 MP the scores take longer than the run. Until they are in, the window stays busy, so
    // the matte, the trimap and the truth they read stay as they are.
    show(caption + "    " + kScoringText);
    // Shared by worker and follow-up: written by the first, read by the second after the join. An
    // empty line stands for a lack of memory.
    auto line = std::make_shared<std::string>();
    StartWork(
        [this, line] { *line = ScoreLine(m_Matte, m_Ws.m_Trimap, m_Ws.m_TrimapStride, *m_Truth); },
        [this, line, caption, show] {
            if (line->empty()) {
                show(caption + "    " + kNoScoresText);
            } else {
                // endl flushes, so a reader of a pipe gets the scores right after the run.
                std::cout << *line << std::endl;
                show(caption + "    " + *line);
            }
            EndRun();
        });
}

// Makes the colours on the calling thread and keeps them in m_Foreground until a run or another
// picture drops them. SaveCutout uses it; the view goes through StartForeground instead.
bool WorkbenchWindow::EnsureForeground() {
    if (m_Foreground) {
        return true;
    }
    Foreground fg;
    if (!EstimateForeground(m_Library.EstimateForeground(), m_Ws.m_Pristine, m_Matte,
                            m_Ws.m_TrimapStride, fg)) {
        Message("无法生成抠图：内存不足。");
        return false;
    }
    m_Foreground = std::move(fg);
    const std::string note = ColourNote();
    if (!note.empty()) {
        // Appended, so the run's time or scores already in the status bar stay readable.
        SetStatus(StatusText() + "    " + note);
    }
    return true;
}

std::string WorkbenchWindow::ColourNote() const {
    // Empty when the library supplied the colours, so callers add a remark only when the photo's
    // own were used.
    if (!m_Foreground || m_Foreground->Source == ColourSource::Library) {
        return {};
    }
    if (m_Foreground->Source == ColourSource::PhotoNoEntry) {
        return "（算法库没有前景估计，抠图用原图的颜色）";
    }
    return "（前景估计返回 " + std::to_string(m_Foreground->EntryResult) + "，抠图用原图的颜色）";
}

void WorkbenchWindow::ShowView(ResultView view) {
    m_View = view;
    for (QAction* a : m_Views->actions()) {
        // Called from a key the right box is checked already, but a call from code has to set it
        // here.
        a->setChecked(a->objectName() ==
                      QString::fromStdString("ActView" + std::to_string(static_cast<int>(view))));
    }
    RefreshResult();
}

// Points the result pane at the buffer for the chosen view or at a placeholder. Composite shows
// the workspace's result directly; the other views are rendered into m_ViewImage, so they must be
// refreshed whenever matte, trimap or foreground changes.
void WorkbenchWindow::RefreshResult() {
    if (!m_Ws.HasPicture()) {
        m_ResultView->SetPicture(nullptr);
        m_ResultView->SetPlaceholder({});
        return;
    }
    const int width = m_Ws.m_Image->Width();
    const int height = m_Ws.m_Image->Height();
    if (m_View == ResultView::Composite) {
        m_ResultView->SetPicture(&m_Ws.m_Result);
        return;
    }
    // The trimap view works without a matte, while the alpha and cut-out views have nothing to
    // show before a run.
    if (m_View != ResultView::Trimap && !HasMatte()) {
        m_ResultView->SetPicture(nullptr);
        m_ResultView->SetPlaceholder(QString::fromUtf8(kNoResultText));
        return;
    }
    m_ResultView->SetPicture(nullptr); // the buffer may be made anew below
    // The buffer is reused while the size stays the same, so switching views does not allocate.
    if ((m_ViewImage.Width() != width || m_ViewImage.Height() != height) &&
        !m_ViewImage.CreateNewImage(width, height)) {
        m_ResultView->SetPlaceholder(QString::fromUtf8("内存不足。"));
        return;
    }
    if (m_View == ResultView::Alpha) {
        // The matte has the trimap's stride, not its own, here and in the cut-out, the scores and
        // the saves.
        m_ViewImage.GrayToColor(m_Matte, m_Ws.m_TrimapStride);
    } else if (m_View == ResultView::Trimap) {
        m_ViewImage.GrayToColor(m_Ws.m_Trimap, m_Ws.m_TrimapStride);
    } else {
        if (!m_Foreground) {
            // Seconds for a large photo: made on the worker, shown when it is done (or once
            // the work under way has ended).
            m_ResultView->SetPlaceholder(QString::fromUtf8(kEstimatingText));
            // With the worker taken, the wish is noted for WorkDone; otherwise the estimate starts
            // now. Either way this returns with the placeholder up, and the follow-up comes back
            // here with m_Foreground set.
            m_CutoutWanted = Busy();
            if (!m_CutoutWanted) {
                StartForeground();
            }
            return;
        }
        CutoutOverChecker(m_Foreground->Colours, m_Matte, m_Ws.m_TrimapStride, m_ViewImage);
    }
    m_ResultView->SetPicture(&m_ViewImage);
}

void WorkbenchWindow::StartForeground() {
    // Set before UpdateActions so the commands that need an idle window are greyed out, and
    // cleared again first thing in the follow-up.
    m_Estimating = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    UpdateActions();
    // Still empty after the work means that memory ran out.
    auto made = std::make_shared<std::optional<Foreground>>();
    StartWork(
        [estimate = m_Library.EstimateForeground(), this, made] {
            try {
                Foreground fg;
                if (EstimateForeground(estimate, m_Ws.m_Pristine, m_Matte, m_Ws.m_TrimapStride,
                                       fg)) {
                    *made = std::move(fg);
                }
            } catch (const std::bad_alloc&) {
                // Caught on the worker, because an exception leaving a thread's function ends the
                // program.
                made->reset();
            }
        },
        [this, made] {
            m_Estimating = false;
            QApplication::restoreOverrideCursor();
            UpdateActions();
            if (!*made) {
                m_ResultView->SetPlaceholder(QString::fromUtf8("内存不足。"));
                Message("无法生成抠图：内存不足。");
                return;
            }
            // Stored before RefreshResult, which would otherwise find no colours and start the
            // estimate again.
            m_Foreground = std::move(*made);
            const std::string note = ColourNote();
            if (!note.empty()) {
                SetStatus(StatusText() + "    " + note);
            }
            RefreshResult();
        });
}

std::string WorkbenchWindow::PictureFolder() const {
    // "/p/cat.jpg" gives "/p", the folder the open dialogs start in.
    return m_PicturePath.empty() ? std::string() : fs::path(m_PicturePath).parent_path().string();
}

std::string WorkbenchWindow::DefaultName(const char* ending) const {
    if (m_PicturePath.empty()) {
        return {};
    }
    const fs::path picture(m_PicturePath);
    // Replaces the last suffix: "/p/cat.jpg" with "-alpha.png" gives "/p/cat-alpha.png".
    return (picture.parent_path() / (picture.stem().string() + ending)).string();
}

// Runs write on the worker and reports the result in the status bar. True means the save has
// started, not that the file exists; a failure to write appears later as a message. note is added
// to the text for a good save.
bool WorkbenchWindow::StartSave(const std::string& what, const std::string& path,
                                std::function<bool(std::string& reason)> write,
                                const std::string& note) {
    if (!Idle()) {
        return false;
    }
    m_Saving = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    SetStatus("正在保存" + what + " " + FileName(path) + "…");
    UpdateActions();
    // Starts as failed with no reason. The worker fills it and the follow-up reads it after the
    // join, so it needs no lock.
    auto outcome = std::make_shared<std::pair<bool, std::string>>(false, "");
    StartWork(
        [write = std::move(write), outcome] {
            try {
                outcome->first = write(outcome->second);
            } catch (const std::bad_alloc&) {
                outcome->first = false;
                outcome->second = "内存不足。";
            }
        },
        [this, what, path, note, outcome] {
            // Cleared before the message box, so the window can be used again while it is open.
            m_Saving = false;
            QApplication::restoreOverrideCursor();
            UpdateActions();
            if (!outcome->first) {
                SetStatus("没有保存" + what + " " + FileName(path) + "。");
                Message("无法保存" + what + Quoted(path) + "：" + outcome->second);
                return;
            }
            SetStatus("已保存" + what + " " + FileName(path) + "。" + note);
        });
    return true;
}

bool WorkbenchWindow::SaveTrimap(const std::string& path) {
    if (!m_Ws.HasPicture()) {
        return false;
    }
    // A view of the trimap, not a copy. It stays valid because m_Saving keeps the window busy, and
    // strokes, undo and loads are refused until the follow-up has run.
    const GreyBytes trimap{m_Ws.m_Trimap, m_Ws.m_TrimapStride, m_Ws.m_Image->Width(),
                           m_Ws.m_Image->Height()};
    return StartSave("三分图", path, [path, trimap](std::string& reason) {
        return SaveTrimapPicture(path, trimap, reason);
    });
}

bool WorkbenchWindow::SaveAlpha(const std::string& path) {
    if (!m_Ws.HasPicture() || !HasMatte()) {
        return false;
    }
    // Views the matte in place, as SaveTrimap does the trimap; no run can replace it before the
    // save ends.
    const GreyBytes alpha{m_Matte, m_Ws.m_TrimapStride, m_Ws.m_Image->Width(),
                          m_Ws.m_Image->Height()};
    return StartSave(" Alpha", path, [path, alpha](std::string& reason) {
        return SaveGreyPng(path, alpha, reason);
    });
}

bool WorkbenchWindow::SaveCutout(const std::string& path) {
    // The order matters: EnsureForeground may estimate right here and put up a message, so it
    // comes after the cheaper checks and after Idle.
    if (!m_Ws.HasPicture() || !HasMatte() || !Idle() || !EnsureForeground()) {
        return false;
    }
    const int width = m_Ws.m_Image->Width();
    const int height = m_Ws.m_Image->Height();
    return StartSave(
        "抠图", path,
        [this, path, width, height](std::string& reason) {
            // The RGBA copy, four bytes a pixel, is made on the worker; running out of memory
            // there is caught in StartSave.
            const std::vector<std::uint8_t> rgba =
                CutoutRgba(m_Foreground->Colours, m_Matte, m_Ws.m_TrimapStride);
            return SaveRgbaPng(path, rgba, width, height, reason);
        },
        ColourNote());
}

// Decides what a dropped file is. With no picture loaded it is opened as one; a grey file of the
// picture's exact size may be a trimap, so that is asked first.
void WorkbenchWindow::DropFile(const std::string& path) {
    if (!Idle()) {
        return;
    }
    if (m_Ws.HasPicture()) {
        std::string reason;
        const std::optional<GreyPicture> grey = LoadGreyPicture(path, reason);
        if (!grey) {
            Message("无法打开图像" + Quoted(path) + "：" + reason);
            return;
        }
        // The tests run in this order so the question appears just for files that could serve. A
        // colour photo, another size or the answer no falls through to OpenPicture.
        if (grey->Grey && grey->Width == m_Ws.m_Image->Width() &&
            grey->Height == m_Ws.m_Image->Height() && Question("作为三分图载入？")) {
            ApplyTrimap(*grey, path);
            return;
        }
    }
    OpenPicture(path);
}

namespace {

std::string FirstLocalFile(const QMimeData* mime) {
    if (mime == nullptr) {
        return {};
    }
    // Takes the first local file and ignores the rest of the drop; links to web pages are skipped,
    // as there is no path to open.
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            return url.toLocalFile().toStdString();
        }
    }
    return {};
}

} // namespace

void WorkbenchWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Unaccepted drags show the "not allowed" pointer and bring no drop event.
    if (!FirstLocalFile(event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void WorkbenchWindow::dropEvent(QDropEvent* event) {
    // Copied out now, because the drop's data belongs to the event and the deferred call runs
    // after it has ended.
    const std::string path = FirstLocalFile(event->mimeData());
    if (path.empty()) {
        return;
    }
    event->acceptProposedAction();
    // Questions and message boxes come after the drop has ended, not inside it.
    QTimer::singleShot(0, this, [this, path] { DropFile(path); });
}

} // namespace velorin::workbench
