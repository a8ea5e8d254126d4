// SPDX-License-Identifier: MIT
// Both views: pointer, wheel and zoom, and what a painted step changes.
#include "workbench/pane_view.h"
#include "workbench/window_text.h"
#include "workbench/workbench_window.h"

#include <QAction>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

namespace velorin::workbench {

void WorkbenchWindow::WireViews() {
    WirePane(m_WorkView, true);
    WirePane(m_ResultView, false);
    // The working view's pane sets where both show the picture.
    connect(m_WorkView, &PaneView::Resized, this, [this](int width, int height) {
        m_Transform.SetPane(width, height);
        ShowZoom();
        m_WorkView->update();
        m_ResultView->update();
        UpdateComparePanes();
    });
}

// Both views zoom and pan the one transform; only the working view paints.
void WorkbenchWindow::WirePane(PaneView* pane, bool work) {
    connect(pane, &PaneView::PointerPressed, this,
            [this, pane, work](int b, int s, float x, float y) {
                // During a run a press over the working view only pans, as over the result.
                const bool refused = work && Busy() && (b == 1 || b == 2) && !pane->SpaceHeld();
                if (refused) {
                    SetStatus(kBusyText);
                }
                Follow(m_Tool.Press(b, s, pane->SpaceHeld(), x, y, work && !refused));
            });
    connect(pane, &PaneView::PointerMoved, this, [this, work](int, int, float x, float y) {
        Follow(m_Tool.Move(x, y, work));
        ShowPointer(x, y);
    });
    connect(pane, &PaneView::PointerLeft, this, [this] { m_PointerText->clear(); });
    connect(pane, &PaneView::PointerReleased, this,
            [this](int b, int, float x, float y) { Follow(m_Tool.Release(b, x, y)); });
    connect(pane, &PaneView::Wheeled, this, [this, work](int s, double notches, float x, float y) {
        Follow(m_Tool.Wheel(s, notches, x, y, work));
    });
    if (work) {
        connect(pane, &PaneView::PointerLeft, this, [this] { Follow(m_Tool.Leave()); });
    }
}

// What the tool changed, on screen; a finished stroke or fill is a step.
void WorkbenchWindow::Follow(const editor::ToolResult& result) {
    if (result.ViewMoved) {
        m_WorkView->update();
        m_ResultView->update();
        UpdateComparePanes();
        ShowZoom();
    } else if (!result.Painted.Empty()) {
        m_WorkView->UpdateImageRect(result.Painted);
    }
    if (result.RadiusChanged) {
        ShowPenRadius();
    }
    if (result.OverlayMoved || result.ViewMoved || result.RadiusChanged) {
        m_WorkView->SetCircle(m_Tool.CircleX(), m_Tool.CircleY(),
                              m_Tool.CircleVisible() ? m_Tool.CircleRadius() : 0);
        m_WorkView->SetOutline(m_Tool.Outline());
    }
    if (result.StepDone) {
        AfterStep({}, true);
    }
}

// The trimap changed by a step (already redrawn unless changed says where): the views that
// follow it, the undo actions, a live run.
void WorkbenchWindow::AfterStep(const editor::PixelRect& changed, bool live) {
    m_WorkView->UpdateImageRect(changed);
    UpdateActions();
    ShowTrimapState();
    if (live && m_Live.On()) {
        StartRun(true);
    } else if (m_View == ResultView::Trimap) {
        RefreshResult();
    }
}

void WorkbenchWindow::ShowPenRadius() {
    const QSignalBlocker quiet(m_PenSlider); // the radius is set already
    m_PenSlider->setValue(m_Ws.m_PenSize);
    m_Ws.ScrollPenValue = m_Ws.m_PenSize;
    m_PenLabel->setText(QString::number(m_Ws.m_PenSize));
}

void WorkbenchWindow::Undo() {
    if (Idle()) {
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
    m_Transform.SetScaleAbout(m_Transform.PaneWidth() / 2.0, m_Transform.PaneHeight() / 2.0, 1);
    Follow(Only(&editor::ToolResult::ViewMoved));
}

void WorkbenchWindow::SetLive(bool on) {
    m_LiveAction->setChecked(on);
}

} // namespace velorin::workbench
