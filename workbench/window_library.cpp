// SPDX-License-Identifier: MIT
// The 算法库 menu: 经典 and 神经网络 from the program's folder, 其他… for any file with the entry
// point, and the switch between them, which builds the parameters' panel anew.
#include "fileio/file_dialogs.h"
#include "workbench/command_line.h"
#include "workbench/window_text.h"
#include "workbench/workbench_window.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

namespace velorin::workbench {

namespace {

constexpr const char* kLibraryFilter = "共享库|*.so;*.so.*|所有文件|*";

} // namespace

std::string WorkbenchWindow::LibraryFolder() const {
    return m_Options.LibraryFolder.empty() ? matting::ProgramFolder() : m_Options.LibraryFolder;
}

void WorkbenchWindow::BuildLibraryMenu() {
    m_LibraryKind = KindOf(m_Options.LibraryPath, LibraryFolder());
    QMenu* menu = menuBar()->addMenu(QString::fromUtf8("算法库(&L)"));
    m_Libraries = Child<QActionGroup>(this);
    const auto choice = [this, menu](const char* name, LibraryKind kind) {
        QAction* a = AddAction(name, "", QKeySequence(), [this, kind] {
            std::string path;
            if (kind == LibraryKind::Other) {
                path =
                    m_Options.OtherLibraryPath
                        ? m_Options.OtherLibraryPath()
                        : API::ShowOpenDialog(this, kLibraryFilter, "选择算法库", LibraryFolder());
                if (path.empty()) {
                    RefreshLibraryMenu(); // cancelled: the check goes back
                    return;
                }
            }
            std::ignore = ChooseLibrary(kind, path); // it says why itself
        });
        a->setCheckable(true);
        a->setData(static_cast<int>(kind));
        m_Libraries->addAction(a);
        menu->addAction(a);
        return a;
    };
    choice("ActLibraryClassical", LibraryKind::Classical);
    choice("ActLibraryNet", LibraryKind::Net);
    choice("ActLibraryOther", LibraryKind::Other);
    menu->addSeparator();
    m_CompareAction =
        AddAction("ActCompare", "比较两个算法库", QKeySequence(Qt::Key_F6), [this] { Compare(); });
    menu->addAction(m_CompareAction);
    // The learned library may be built or removed while the window is open.
    connect(menu, &QMenu::aboutToShow, this, [this] { RefreshLibraryMenu(); });
    RefreshLibraryMenu();
}

void WorkbenchWindow::RefreshLibraryMenu() {
    if (m_Libraries == nullptr) {
        return;
    }
    const bool idle = !Busy();
    const std::string folder = LibraryFolder();
    std::error_code ec;
    const bool netThere = std::filesystem::exists(LibraryFile(LibraryKind::Net, folder), ec);
    for (QAction* a : m_Libraries->actions()) {
        const auto kind = static_cast<LibraryKind>(a->data().toInt());
        std::string text = KindName(kind);
        switch (kind) {
        case LibraryKind::Classical:
            text += std::string("（") + matting::kLibraryFileName + "）";
            break;
        case LibraryKind::Net:
            text += std::string("（") + kNetLibraryFileName + (netThere ? "）" : "，未找到）");
            break;
        case LibraryKind::Other:
            text += m_LibraryKind == LibraryKind::Other && m_Library.IsLoaded()
                        ? "（" + FileName(m_Library.Path()) + "）…"
                        : "…";
            break;
        }
        a->setText(Qt8(text));
        a->setStatusTip(Qt8(kind == LibraryKind::Other ? "任何有 AlphaMatting 入口的共享库"
                                                       : LibraryFile(kind, folder)));
        a->setEnabled(idle && (kind != LibraryKind::Net || netThere));
        a->setChecked(kind == m_LibraryKind);
    }
    m_CompareAction->setEnabled(idle && m_Ws.HasPicture());
}

bool WorkbenchWindow::ChooseLibrary(LibraryKind kind, const std::string& path) {
    const std::string file = kind == LibraryKind::Other ? path : LibraryFile(kind, LibraryFolder());
    if (!Idle() || file.empty()) {
        RefreshLibraryMenu();
        return false;
    }
    // The library in use picked again keeps its panel's values.
    std::error_code ec;
    if (m_Library.IsLoaded() &&
        std::filesystem::absolute(file, ec).lexically_normal().string() == m_Library.Path()) {
        RefreshLibraryMenu();
        return true;
    }
    matting::MattingLibrary next;
    std::string error;
    if (!next.Load(file, error)) {
        std::cerr << kProgramName << ": " << error << '\n'; // the system's own words
        std::string text = LoadFailureText(next.Failure(), file);
        if (m_Library.IsLoaded()) {
            text += "\n仍使用“" + m_Library.Path() + "”。";
        }
        Message(text);
        RefreshLibraryMenu();
        return false;
    }
    m_Library = std::move(next);
    m_LibraryTried = true;
    m_Options.LibraryPath = m_Library.Path();
    // A file picked under 其他… that is one of the two is shown as that one.
    m_LibraryKind = KindOf(m_Library.Path(), LibraryFolder());
    // The panel's side-by-side is for runs of one library.
    CompareScores({}, 0);
    m_LibraryTabled = false;
    std::ignore = EnsureLibrary(); // loaded: the panel gets the new table
    RefreshLibraryMenu();
    SetStatus(std::string("算法库：") + KindName(m_LibraryKind) + "（" + m_Library.Path() + "）。");
    return true;
}

std::string WorkbenchWindow::FailureText(const matting::RunOutcome& outcome) {
    return matting::RunFailureText(outcome.Result, outcome.Detail);
}

std::string WorkbenchWindow::FailureStatus(const matting::RunOutcome& outcome) {
    const std::string text = matting::RunFailureText(outcome.Result);
    const std::string first = text.substr(0, text.find('\n'));
    return outcome.Detail.empty() ? first : first + "  " + outcome.Detail;
}

} // namespace velorin::workbench
