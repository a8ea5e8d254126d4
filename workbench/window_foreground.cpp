// SPDX-License-Identifier: MIT
// The cut-out's colours: made on the worker from the last run's matte, kept until the next run.
#include "workbench/pane_view.h"
#include "workbench/workbench_window.h"

#include <memory>
#include <utility>

namespace velorin::workbench {

void WorkbenchWindow::StartForeground() {
    // The worker leaves its result here, and m_Foreground changes only in the finishing step.
    auto made = std::make_shared<std::optional<Foreground>>();
    m_Job.Start(
        BackgroundJob::State::Estimating,
        [estimate = m_Library.EstimateForeground(), this, made] {
            *made = MakeForeground(estimate, m_Ws.m_Pristine, m_Matte, m_Ws.m_TrimapStride);
        },
        [this, made] {
            // Read before the optional is moved from, as its content is not to be relied on
            // afterwards.
            const bool ok = made->has_value();
            AdoptForeground(std::move(*made));
            if (ok) {
                RefreshResult();
            }
        });
}

void WorkbenchWindow::AdoptForeground(std::optional<Foreground> made) {
    // Without memory the method returns before touching m_Foreground.
    if (!made) {
        m_ResultView->SetPlaceholder(QString::fromUtf8("内存不足。"));
        Message("无法生成抠图：内存不足。");
        return;
    }
    // This must come before ColourNote, which reads the member.
    m_Foreground = std::move(made);
    const std::string note = ColourNote();
    if (!note.empty()) {
        SetStatus(StatusText() + "    " + note);
    }
}

std::string WorkbenchWindow::ColourNote() const {
    // The qualifier is needed: inside the class the plain name finds this method and hides the
    // free function.
    return m_Foreground ? workbench::ColourNote(*m_Foreground) : std::string();
}

} // namespace velorin::workbench
