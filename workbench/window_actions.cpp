// SPDX-License-Identifier: MIT
// The menus, their keys and the tool bar.
#include "fileio/file_dialogs.h"
#include "workbench/command_line.h"
#include "workbench/window_text.h"
#include "workbench/workbench_window.h"

#include <functional>
#include <set>
#include <string>
#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QImageReader>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSlider>
#include <QToolBar>

namespace velorin::workbench {

namespace {

// Creates the window's actions, hangs them in menus and puts some of them on the tool bar. Each
// action goes through AddAction, which also registers it with the window, and its slot calls a
// window method or updates the tool and workspace state. BuildActions stores the actions that
// others need in members, and BuildToolBar uses those same objects, so it must run after
// BuildActions. Sharing them keeps checked and enabled states alike in menu and tool bar.
constexpr const char* kPngFilter = "PNG 图像|*.png";
// One entry, so a typed ".bmp" or ".tif" is kept and a bare name gets ".png".
constexpr const char* kAlphaFilter = "PNG、BMP 或 TIFF 图像|*.png;*.bmp;*.tif;*.tiff";

} // namespace

std::string PictureFilter() {
    std::set<std::string> suffixes;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        // Lower-casing before the set merges spellings that differ only in case, and the set sorts
        // them. "PNG", "png" and "jpg" end up as "*.jpg;*.png".
        suffixes.insert("*." + format.toLower().toStdString());
    }
    std::string patterns;
    for (const std::string& s : suffixes) {
        patterns += (patterns.empty() ? "" : ";") + s;
    }
    return "所有图像|" + patterns + "|所有文件|*";
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): object name, then the shown text
QAction* WorkbenchWindow::AddAction(const char* name, const char* text, const QKeySequence& key,
                                    std::function<void()> slot) {
    auto* a = Child<QAction>(QString::fromUtf8(text), this);
    a->setObjectName(name);
    // An empty key sequence means the action has no shortcut, as with the About entry.
    if (!key.isEmpty()) {
        a->setShortcut(key);
    }
    connect(a, &QAction::triggered, this, std::move(slot));
    addAction(a); // shortcuts work with the menu bar hidden too
    return a;
}

void WorkbenchWindow::BuildActions() {
    const auto action = [this](const char* name, const char* text, const QKeySequence& key,
                               std::function<void()> slot) {
        return AddAction(name, text, key, std::move(slot));
    };
    QMenu* file = menuBar()->addMenu(QString::fromUtf8("文件(&F)"));
    using Command = bool (WorkbenchWindow::*)(const std::string&);
    // An open command asks for an existing file, a save command for a name beside the picture.
    const auto opener = [this](const char* title, Command open) {
        // The slot outlives this call, so title and the member pointer are captured by value. Only
        // the pointer to the title is copied, so callers must pass text that lives on, such as a
        // string literal. The folder is asked for when the slot runs, not when the menu is built.
        return [this, title, open] {
            const std::string path =
                API::ShowOpenDialog(this, PictureFilter(), title, PictureFolder());
            // An empty path means nothing was chosen, and the command is not called.
            if (!path.empty()) {
                (this->*open)(path);
            }
        };
    };
    const auto saver = [this](const char* title, const char* filter, const char* ending,
                              Command save) {
        // DefaultName runs at each use, so the suggested name follows the window's state at that
        // time. The literals are captured as pointers, as in opener.
        return [this, title, filter, ending, save] {
            std::int16_t index = 1;
            const std::string path =
                API::ShowSaveDialog(this, filter, title, index, DefaultName(ending));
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
               saver("保存 Alpha", kAlphaFilter, "-alpha.png", &WorkbenchWindow::SaveAlpha));
    m_SaveCutout =
        action("ActSaveCutout", "保存抠图…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
               saver("保存抠图", kPngFilter, "-cutout.png", &WorkbenchWindow::SaveCutout));
    QAction* quit =
        action("ActQuit", "退出", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
    file->addActions({m_OpenPicture, m_OpenTrimap, m_OpenTruth});
    // Made here because BuildCaseActions needs it while the File menu is being filled, but added
    // to the menu bar only after Edit, which sets its place there.
    QMenu* cases = Child<QMenu>(QString::fromUtf8("案例(&C)"), this);
    BuildCaseActions(file, cases);
    file->addSeparator();
    file->addActions({m_SaveTrimap, m_SaveAlpha, m_SaveCutout});
    file->addSeparator();
    file->addAction(quit);

    QMenu* edit = menuBar()->addMenu(QString::fromUtf8("编辑(&E)"));
    m_Run = action("ActRun", "处理", QKeySequence(Qt::Key_F5), [this] { Run(); });
    // setShortcuts replaces the key that AddAction set, so F5 has to be listed again beside the
    // two Enter keys.
    m_Run->setShortcuts(
        {QKeySequence(Qt::Key_F5), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // The brush's modes: at most one on, none is marking.
    auto* modes = Child<QActionGroup>(this);
    // Unlike a plain exclusive group, this lets the user switch the checked mode off again by
    // choosing it once more.
    modes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const auto mode = [&](const char* name, const char* text, Qt::Key key, const char* tip) {
        // The slot is empty because triggered does not fire when the group unchecks an action for
        // another one. The work hangs on toggled, which does.
        QAction* a = action(name, text, QKeySequence(key), [] {});
        a->setCheckable(true);
        a->setToolTip(QString::fromUtf8(tip));
        modes->addAction(a);
        // Read from all three, whichever order the group's toggles come in.
        connect(a, &QAction::toggled, this, [this] {
            // Erasing is a separate flag, not a brush mode: with only Erase checked, ChkErase is
            // true and the brush is Mark. All three members must be set before a toggle can
            // arrive, so nothing is checked while they are being built.
            m_Ws.ChkErase = m_Erase->isChecked();
            m_Tool.SetBrush(m_PaintUnknown->isChecked() ? editor::BrushMode::Unknown
                            : m_EdgeBrush->isChecked()  ? editor::BrushMode::Edge
                                                        : editor::BrushMode::Mark);
        });
        return a;
    };
    m_Erase = mode("ActErase", "擦除", Qt::Key_E, "擦除前景或背景标记（E）");
    m_PaintUnknown =
        mode("ActPaintUnknown", "标记未知", Qt::Key_U, "把画过的地方标成未知，不论原来是什么（U）");
    m_EdgeBrush = mode("ActEdgeBrush", "边缘画笔", Qt::Key_G,
                       "画笔圆内离另一种标记不到画笔半径的标记变成未知（G）");
    m_Undo = action("ActUndo", "撤销", QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { Undo(); });
    m_Redo = action("ActRedo", "重做", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                    [this] { Redo(); });
    // Again the whole list is replaced, so the first key is repeated to keep it.
    m_Redo->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    QAction* smaller = action("ActPenSmaller", "画笔变小", QKeySequence(Qt::Key_BracketLeft),
                              [this] { Follow(m_Tool.StepRadius(-1)); });
    QAction* larger = action("ActPenLarger", "画笔变大", QKeySequence(Qt::Key_BracketRight),
                             [this] { Follow(m_Tool.StepRadius(1)); });
    edit->addActions({m_Undo, m_Redo});
    edit->addSeparator();
    edit->addActions({m_Run, m_Erase, m_PaintUnknown, m_EdgeBrush, smaller, larger});

    menuBar()->addMenu(cases);
    QMenu* view = menuBar()->addMenu(QString::fromUtf8("视图(&V)"));
    // A QActionGroup is exclusive by default, so exactly one view stays checked once one has been.
    m_Views = Child<QActionGroup>(this);
    const std::pair<ResultView, const char*> views[] = {{ResultView::Composite, "合成"},
                                                        {ResultView::Alpha, "Alpha 遮罩"},
                                                        {ResultView::Trimap, "三分图"},
                                                        {ResultView::Cutout, "抠图（棋盘格底）"},
                                                        {ResultView::Compare, "比较两个算法库"}};
    for (const auto& entry : views) {
        const ResultView which = entry.first;
        const char* text = entry.second;
        // The enum value supplies both the object name and the digit key: a value of 2 gives
        // "ActView2" and the key 2. Values must stay within 1 to 9, as 0 is the key for fitting
        // the window.
        const int n = static_cast<int>(which);
        QAction* a = action(("ActView" + std::to_string(n)).c_str(), text,
                            QKeySequence(Qt::Key_0 + n), [this, which] { ShowView(which); });
        a->setCheckable(true);
        // setChecked does not emit triggered, so marking the current view here does not call
        // ShowView.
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
    // Connected to toggled rather than triggered, so checking the action from code switches live
    // processing as well.
    connect(m_LiveAction, &QAction::toggled, this, [this](bool on) { m_Live.SetOn(on); });
    view->addAction(m_LiveAction);
    view->addSeparator();
    BuildLookActions(view);
    BuildParametersPanel(view);
    BuildLibraryMenu();

    QMenu* help = menuBar()->addMenu(QString::fromUtf8("帮助(&H)"));
    help->addAction(action("ActAbout", "关于 Velorin 工作台", QKeySequence(), [this] {
        QMessageBox::about(this, QString::fromUtf8("关于 Velorin 工作台"),
                           Qt8(VersionText() + "\n" + UsageText()));
    }));
}

void WorkbenchWindow::BuildToolBar() {
    QToolBar* bar = addToolBar(QString::fromUtf8("工具栏"));
    // QMainWindow's saveState and restoreState tell tool bars apart by object name.
    bar->setObjectName("ToolBar");
    bar->setMovable(false);
    bar->addAction(m_OpenPicture);
    bar->addAction(m_OpenTrimap);
    bar->addSeparator();
    bar->addAction(m_Run);
    bar->addAction(m_Erase);
    bar->addAction(m_PaintUnknown);
    bar->addAction(m_EdgeBrush);
    bar->addSeparator();
    bar->addWidget(Child<QLabel>(QString::fromUtf8(" 画笔大小 "), bar));
    m_PenSlider = Child<QSlider>(Qt::Horizontal, bar);
    m_PenSlider->setObjectName("PenSize");
    m_PenSlider->setRange(editor::kWorkbenchPenMin, editor::kWorkbenchPenMax);
    // The range comes first, since the slider would clamp the value to its default range. The
    // signal is connected only further down, so this start value does not run the handler.
    m_PenSlider->setValue(kPenStart);
    m_PenSlider->setFixedWidth(200);
    m_PenSlider->setFocusPolicy(Qt::NoFocus); // keys stay the window's shortcuts
    bar->addWidget(m_PenSlider);
    m_PenLabel = Child<QLabel>(QString::number(kPenStart), bar);
    m_PenLabel->setObjectName("PenLabel");
    m_PenLabel->setMinimumWidth(32);
    bar->addWidget(m_PenLabel);
    connect(m_PenSlider, &QSlider::valueChanged, this, [this](int value) {
        // ScrollPen_Change takes no argument, so the new value is stored before the call. The
        // handler also runs when code moves the slider, but not when the value stays the same.
        m_Ws.ScrollPenValue = value;
        m_Ws.ScrollPen_Change();
        Follow(Only(&editor::ToolResult::OverlayMoved));
    });
}

} // namespace velorin::workbench
