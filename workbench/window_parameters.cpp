// SPDX-License-Identifier: MIT
// The parameters' panel beside the views, and the comparison of the last two scored runs.
#include "workbench/window_text.h"
#include "workbench/workbench_window.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>

namespace velorin::workbench {

void WorkbenchWindow::BuildParametersPanel(QMenu* view) {
    auto* dock = Child<QDockWidget>(QString::fromUtf8("参数"), this);
    dock->setObjectName("ParametersDock");
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    m_Parameters = Child<ParametersPanel>(dock);
    m_Parameters->setObjectName("Parameters");
    dock->setWidget(m_Parameters);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    // Hidden at start, so the two views keep the window's halves until it is asked for.
    dock->hide();
    QAction* toggle = dock->toggleViewAction();
    toggle->setObjectName("ActParameters");
    toggle->setText(QString::fromUtf8("参数面板"));
    toggle->setShortcut(QKeySequence(Qt::Key_P));
    addAction(toggle);
    view->addAction(toggle);
}

// Side by side only when the two runs differ in their parameters alone: the same picture and
// the same trimap, both scored.
void WorkbenchWindow::CompareScores(const RunScores& scores, std::uint64_t trimapState) {
    if (scores.Line.empty()) {
        m_LastScored.reset();
        m_Parameters->ClearComparison();
        return;
    }
    if (m_LastScored && m_LastScored->TrimapState == trimapState &&
        m_LastScored->Picture == m_PicturePath &&
        m_LastScored->Scores.Parameters != scores.Parameters) {
        m_Parameters->ShowComparison(m_LastScored->Scores, scores);
    } else {
        m_Parameters->ClearComparison();
    }
    m_LastScored = ScoredRun{scores, trimapState, m_PicturePath};
}

} // namespace velorin::workbench
