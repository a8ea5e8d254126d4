// SPDX-License-Identifier: MIT
// The window's frame: the two views in a splitter, the workspace's hooks, the message box, the
// question and the status bar, and the checks every command makes first. The rest of the
// window is in the window_*.cpp files, one job each.
#include "workbench/workbench_window.h"

#include "workbench/pane_view.h"
#include "workbench/window_text.h"

#include <tuple>
#include <utility>

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

namespace velorin::workbench {

namespace {

constexpr const char* kNoPictureText = "文件 ▸ 打开图像…（Ctrl+O），或把图像拖到窗口里";

} // namespace

WorkbenchWindow::WorkbenchWindow(Options options)
    : m_Options(std::move(options)), m_Ws(MakeHooks()) {
    setWindowTitle(QString::fromUtf8(kWorkbenchTitle));
    setWindowIcon(QIcon(":/velorin/velorin.png"));
    setAcceptDrops(true);
    resize(1280, 760);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        m_Screen.SetDpi(screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY());
    }

    auto* splitter = Child<QSplitter>(Qt::Horizontal, this);
    splitter->setObjectName("Splitter");
    m_WorkView = Child<PaneView>(m_Transform, splitter);
    m_WorkView->setObjectName("WorkView");
    m_WorkView->SetPlaceholder(QString::fromUtf8(kNoPictureText));
    m_ResultView = Child<PaneView>(m_Transform, splitter);
    m_ResultView->setObjectName("ResultView");
    splitter->addWidget(m_WorkView);
    splitter->addWidget(m_ResultView);
    BuildComparePanes(splitter);
    splitter->setChildrenCollapsible(false);
    setCentralWidget(splitter);

    BuildActions();
    BuildToolBar();
    WireViews();
    m_Ws.ScrollPenValue = kPenStart;
    m_Ws.ScrollPen_Change();
    PictureChanged();
    SetStatus("就绪。");
    // A library that will not load is said at once, over the shown window, not at the first
    // run after an hour of painting.
    QTimer::singleShot(0, this, [this] {
        if (!m_LibraryTried) {
            std::ignore = EnsureLibrary(); // it says why itself
        }
    });
}

// A run cannot be stopped inside the library: the window waits for it before its buffers and
// the library go, and the run's finish, still queued, goes with the window.
WorkbenchWindow::~WorkbenchWindow() {
    m_Job.Stop();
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

SaveChoice WorkbenchWindow::Choose(const std::string& question) {
    if (m_Options.Choose) {
        return m_Options.Choose(question);
    }
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(kWorkbenchTitle), Qt8(question),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.button(QMessageBox::Save)->setText(QString::fromUtf8("保存"));
    box.button(QMessageBox::Discard)->setText(QString::fromUtf8("不保存"));
    box.button(QMessageBox::Cancel)->setText(QString::fromUtf8("取消"));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        return SaveChoice::Save;
    case QMessageBox::Discard:
        return SaveChoice::Discard;
    default:
        return SaveChoice::Cancel;
    }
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

bool WorkbenchWindow::ResultStale() const {
    return HasMatte() && m_ResultState != m_Painter.History().State();
}

bool WorkbenchWindow::TrimapUnsaved() const {
    return m_Ws.HasPicture() && m_SavedState != m_Painter.History().State();
}

bool WorkbenchWindow::MayDropTrimap() {
    if (!TrimapUnsaved()) {
        return true;
    }
    switch (Choose(kUnsavedQuestion)) {
    case SaveChoice::Save:
        return SaveTrimapNow();
    case SaveChoice::Discard:
        return true;
    case SaveChoice::Cancel:
        break;
    }
    return false;
}

void WorkbenchWindow::closeEvent(QCloseEvent* event) {
    if (!MayDropTrimap()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void WorkbenchWindow::ShowTrimapState() {
    const bool has = m_Ws.HasPicture();
    setWindowTitle(QString::fromUtf8(kWorkbenchTitle) +
                   (has ? QString::fromUtf8(" — ") + (TrimapUnsaved() ? "*" : "") + Qt8(TitleName())
                        : QString()));
    const bool stale = ResultStale();
    if (m_StaleText == nullptr) {
        m_StaleText = Child<QLabel>(statusBar());
        m_StaleText->setObjectName("StaleText");
        m_StaleText->setStyleSheet("color: #b02800; font-weight: bold;");
        statusBar()->addPermanentWidget(m_StaleText);
    }
    m_StaleText->setText(stale ? QString::fromUtf8(kStaleText) : QString());
    m_StaleText->setVisible(stale);
    // The trimap view shows the trimap as it is now.
    m_ResultView->SetNote(stale && m_View != ResultView::Trimap ? QString::fromUtf8(kStaleText)
                                                                : QString());
    if (m_View == ResultView::Compare) {
        RefreshCompare(); // its notes say whether the comparison is stale
    }
}

std::string WorkbenchWindow::StatusText() const {
    return m_StatusText != nullptr ? m_StatusText->text().toStdString() : std::string();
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

void WorkbenchWindow::UpdateActions() {
    const bool has = m_Ws.HasPicture();
    const bool idle = !Busy();
    m_OpenTruth->setEnabled(has);
    m_OpenPicture->setEnabled(idle);
    m_OpenTrimap->setEnabled(has && idle);
    m_Run->setEnabled(has && idle);
    m_SaveTrimap->setEnabled(has && idle);
    m_SaveAlpha->setEnabled(has && idle && HasMatte());
    m_SaveCutout->setEnabled(has && idle && HasMatte());
    m_Undo->setEnabled(idle && m_Painter.CanUndo());
    m_Redo->setEnabled(idle && m_Painter.CanRedo());
    m_OpenFolder->setEnabled(idle);
    m_TrimapFromMask->setEnabled(has && idle);
    m_PreviousCase->setEnabled(idle && m_CaseIndex.has_value());
    m_NextCase->setEnabled(idle && m_CaseIndex.has_value());
    m_RunAll->setEnabled(idle && !m_Cases.empty());
    m_ShowCases->setEnabled(!m_CaseRows.empty());
    RefreshLibraryMenu();
}

} // namespace velorin::workbench
