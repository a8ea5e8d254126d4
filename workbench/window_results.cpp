// SPDX-License-Identifier: MIT
// The result view: the composite, the matte, the trimap or the cut-out over a checkerboard.
#include "workbench/pane_view.h"
#include "workbench/workbench_window.h"

#include <string>

#include <QAction>
#include <QActionGroup>
#include <QSplitter>

namespace velorin::workbench {

namespace {

constexpr const char* kNoResultText = "还没有结果：按 F5 处理";

} // namespace

void WorkbenchWindow::ShowView(ResultView view) {
    m_View = view;
    for (QAction* a : m_Views->actions()) {
        a->setChecked(a->objectName() ==
                      QString::fromStdString("ActView" + std::to_string(static_cast<int>(view))));
    }
    RefreshResult();
}

void WorkbenchWindow::RefreshResult() {
    // View 5 puts the comparison's three panes where the result was, each as wide as the
    // working view, so that all four show the same part of the picture.
    const bool compare = m_View == ResultView::Compare;
    if (m_ComparePanes[0]->isHidden() == compare) {
        auto* splitter = qobject_cast<QSplitter*>(m_WorkView->parentWidget());
        m_ResultView->setVisible(!compare);
        for (PaneView* pane : m_ComparePanes) {
            pane->setVisible(compare);
        }
        const int each = splitter->width() / (compare ? 4 : 2);
        splitter->setSizes(compare ? QList<int>{each, 0, each, each, each}
                                   : QList<int>{each, each, 0, 0, 0});
    }
    if (compare) {
        ShowTrimapState(); // and the panes with it
        return;
    }
    if (!m_Ws.HasPicture()) {
        m_ResultView->SetPicture(nullptr);
        m_ResultView->SetPlaceholder({});
        return;
    }
    ShowTrimapState(); // the stale note is the result views' alone
    if (m_View == ResultView::Composite && m_ShowPhoto) {
        m_ResultView->SetPicture(&m_Ws.m_Pristine);
        return;
    }
    // Before any run view 1 shows the new picture's grey; after a run without a matte it says
    // why, as views 2 and 4 do. Over magenta it is the run's own composite.
    if (m_View == ResultView::Composite && (!HasMatte() || m_Backdrop == Backdrop::Magenta) &&
        (HasMatte() || m_RunProblem.empty())) {
        m_ResultView->SetPicture(&m_Ws.m_Result);
        return;
    }
    if (m_View != ResultView::Trimap && !HasMatte()) {
        m_ResultView->SetPicture(nullptr);
        m_ResultView->SetPlaceholder(
            QString::fromUtf8(m_RunProblem.empty() ? kNoResultText : m_RunProblem.c_str()));
        return;
    }
    if (m_View == ResultView::Cutout && !m_Foreground) {
        // Seconds for a large photo: made on the worker, shown when it is done (or once the
        // work under way has ended).
        m_ResultView->SetPicture(nullptr);
        m_ResultView->SetPlaceholder(QString::fromUtf8(kEstimatingText));
        m_Job.WhenIdle([this] {
            if (m_View == ResultView::Cutout && HasMatte() && !m_Foreground) {
                StartForeground();
            }
        });
        return;
    }
    if (!ViewImageReady()) {
        return;
    }
    switch (m_View) {
    case ResultView::Composite:
        ColoursOver(m_Ws.m_Pristine, m_Matte, m_Ws.m_TrimapStride, m_Backdrop, m_ViewImage);
        break;
    case ResultView::Alpha:
        m_ViewImage.GrayToColor(m_Matte, m_Ws.m_TrimapStride);
        break;
    case ResultView::Trimap:
        m_ViewImage.GrayToColor(m_Ws.m_Trimap, m_Ws.m_TrimapStride);
        break;
    case ResultView::Cutout:
        CutoutOverChecker(m_Foreground->Colours, m_Matte, m_Ws.m_TrimapStride, m_ViewImage);
        break;
    case ResultView::Compare: // shown above
        break;
    }
    m_ResultView->SetPicture(&m_ViewImage);
}

bool WorkbenchWindow::ViewImageReady() {
    const int width = m_Ws.m_Image->Width();
    const int height = m_Ws.m_Image->Height();
    m_ResultView->SetPicture(nullptr); // the buffer may be made anew
    if ((m_ViewImage.Width() != width || m_ViewImage.Height() != height) &&
        !m_ViewImage.CreateNewImage(width, height)) {
        m_ResultView->SetPlaceholder(QString::fromUtf8("内存不足。"));
        return false;
    }
    return true;
}

} // namespace velorin::workbench
