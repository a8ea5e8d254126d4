// SPDX-License-Identifier: MIT
// FrmTest: the bench's one window. It lays out the controls, mirrors the workspace's control
// models and forwards every event to the workspace; the workspace answers through its hooks.
#pragma once

#include "editor/workspace.h"
#include "fileio/save_command.h"
#include "image/screen.h"
#include "matting/library_binding.h"

#include <functional>
#include <string>

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollBar;

namespace velorin::editor {

class CircleShape;
class PictureView;

class FrmTest : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // Folder of the start-up picture; empty means the program's own folder.
        std::string ProgramFolder;
        // Replaces the error message box (tests); empty means the real one.
        std::function<void(const std::string& text)> ShowError;
        // The matting library; empty means libVelorin.so beside the program.
        std::string LibraryPath;
    };

    // Runs the load event: the start-up picture is loaded (or its message shown) before the
    // caller shows the window.
    explicit FrmTest(Options options = {});
    ~FrmTest() override;
    FrmTest(const FrmTest&) = delete;
    FrmTest& operator=(const FrmTest&) = delete;
    FrmTest(FrmTest&&) = delete;
    FrmTest& operator=(FrmTest&&) = delete;

    Workspace& Ws() { return m_Ws; }

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void CmdOpen_Click();
    void CmdDeal_Click();
    void CmdSave_Click();

private:
    Hooks MakeHooks();
    void BuildControls();
    void WireEvents();
    void RefreshBox(Box box);
    void PlaceCircle();
    // Loads the matting library at the first call; a failure is reported once.
    bool EnsureMattingLibrary();

    Options m_Options;
    image::Screen m_Screen; // the one the window shows on; pictures are decoded for it
    Workspace m_Ws;
    matting::MattingLibrary m_Library;
    bool m_LibraryTried = false;
    fileio::StrokeSnapshot m_Snapshot; // names repeat from run to run

    PictureView* PicSrc = nullptr;
    PictureView* PicDest = nullptr;
    CircleShape* Mouse = nullptr;
    QPushButton* CmdOpen = nullptr;
    QPushButton* CmdDeal = nullptr;
    QPushButton* CmdSave = nullptr;
    QCheckBox* ChkErase = nullptr;
    QLabel* LblInfo = nullptr;
    QScrollBar* ScrollPen = nullptr;
    QLabel* LblPen = nullptr;
};

} // namespace velorin::editor
