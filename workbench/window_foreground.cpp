// SPDX-License-Identifier: MIT
// The cut-out's colours: made on the worker from the last run's matte, kept until the next run.
#include "workbench/pane_view.h"
#include "workbench/workbench_window.h"

#include <memory>
#include <utility>

namespace velorin::workbench {

void WorkbenchWindow::StartForeground() {
    auto made = std::make_shared<std::optional<Foreground>>();
    m_Job.Start(
        BackgroundJob::State::Estimating,
        [estimate = m_Library.EstimateForeground(), this, made] {
            *made = MakeForeground(estimate, m_Ws.m_Pristine, m_Matte, m_Ws.m_TrimapStride);
        },
        [this, made] {
            const bool ok = made->has_value();
            AdoptForeground(std::move(*made));
            if (ok) {
                RefreshResult();
            }
        });
}

void WorkbenchWindow::AdoptForeground(std::optional<Foreground> made) {
    if (!made) {
        m_ResultView->SetPlaceholder(QString::fromUtf8("内存不足。"));
        Message("无法生成抠图：内存不足。");
        return;
    }
    m_Foreground = std::move(made);
    const std::string note = ColourNote();
    if (!note.empty()) {
        SetStatus(StatusText() + "    " + note);
    }
}

std::string WorkbenchWindow::ColourNote() const {
    if (!m_Foreground || m_Foreground->Source == ColourSource::Library) {
        return {};
    }
    if (m_Foreground->Source == ColourSource::PhotoNoEntry) {
        return "（算法库没有前景估计，抠图用原图的颜色）";
    }
    return "（前景估计返回 " + std::to_string(m_Foreground->EntryResult) + "，抠图用原图的颜色）";
}

} // namespace velorin::workbench
