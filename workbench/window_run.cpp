// SPDX-License-Identifier: MIT
// The run: the library, the library call on the worker, its result, its scores and live results.
#include "matting/score_line.h"
#include "workbench/command_line.h"
#include "workbench/pane_view.h"
#include "workbench/window_text.h"
#include "workbench/workbench_window.h"

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <QAction>
#include <QLocale>

namespace velorin::workbench {

bool WorkbenchWindow::EnsureLibrary() {
    if (!m_LibraryTried) {
        m_LibraryTried = true;
        std::string error;
        const std::string path = m_Options.LibraryPath.empty()
                                     ? LibraryFile(LibraryKind::Classical, LibraryFolder())
                                     : m_Options.LibraryPath;
        if (!m_Library.Load(path, error)) {
            std::cerr << kProgramName << ": " << error << '\n'; // the system's own words
            Message(LoadFailureText(m_Library.Failure(), path));
        }
    }
    if (!m_Library.IsLoaded()) {
        SetStatus("没有算法库，无法处理。");
    } else if (!m_LibraryTabled) {
        m_LibraryTabled = true;
        m_Parameters->SetRows(ParameterRows(m_Library.Parameters()));
    }
    return m_Library.IsLoaded();
}

void WorkbenchWindow::Run() {
    StartRun(false);
}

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
    // Shared by the work and its end; the job is done with it once both are.
    auto run = std::make_shared<matting::MattingJob>();
    if (!run->Prepare(m_Library.Function(), buffers, true, m_Library.LastError())) {
        Message("无法处理：内存不足。");
        return;
    }
    run->SetParameters(m_Parameters->Values());
    SetStatus(kRunningText);
    m_Job.Start(
        BackgroundJob::State::Running, [run] { run->Call(); },
        [this, run, live, state = m_Painter.History().State()] { FinishRun(*run, live, state); });
}

void WorkbenchWindow::FinishRun(matting::MattingJob& run, bool live, std::uint64_t trimapState) {
    matting::RunOutcome outcome;
    const bool result = IsResult(run.Returned());
    run.Finish(
        [this, result] {
            // Over another backdrop, or with the photo shown, RefreshResult draws it after.
            if (result && m_View == ResultView::Composite && !m_ShowPhoto &&
                m_Backdrop == Backdrop::Magenta) {
                m_ResultView->SetPicture(&m_Ws.m_Result); // after a failure it said so instead
                m_ResultView->repaint(); // as in the bench, the refresh is part of the timed work
            }
        },
        &outcome);
    m_LastRunTime = run.WorkTime();
    m_Foreground.reset();
    if (!result) {
        m_Matte.clear();
        CompareScores({}, trimapState);
        const std::string text = outcome.Result == VELORIN_NOTHING_KNOWN
                                     ? std::string(kNothingMarkedText)
                                     : FailureText(outcome);
        m_RunProblem = outcome.Result == VELORIN_NOTHING_KNOWN ? kNothingMarkedText : kFailedText;
        RefreshResult();
        UpdateActions();
        SetStatus(outcome.Result == VELORIN_NOTHING_KNOWN ? text : FailureStatus(outcome));
        if (outcome.Result < 0) {
            Message(text);
        }
        return;
    }
    m_Matte = std::move(outcome.Matte);
    m_ResultState = trimapState;
    m_RunProblem.clear();
    RefreshResult();
    std::string caption =
        matting::RunCaption(m_LastRunTime, QLocale().decimalPoint().toStdString());
    const bool liveOff =
        live && m_Live.RunTook(static_cast<double>(m_LastRunTime) / API::kFixedMsScale);
    if (liveOff) {
        m_LiveAction->setChecked(false);
    }
    const auto show = [this, liveOff](const std::string& status) {
        SetStatus(liveOff ? m_Live.Reason() : status);
    };
    if (!m_Truth) {
        CompareScores({}, trimapState);
        show(caption);
        return;
    }
    // Scored after the time was taken, so the time is the run's alone, and off this thread: at
    // 24 MP the scores take longer than the run. Until they are in, the window stays busy, so
    // the matte, the trimap and the truth they read stay as they are.
    show(caption + "    " + kScoringText);
    auto line = std::make_shared<std::string>();
    m_Job.Start(
        BackgroundJob::State::Scoring,
        [this, line] {
            *line = matting::ScoreLine(m_Matte, m_Ws.m_Trimap, m_Ws.m_TrimapStride, *m_Truth);
        },
        [this, line, caption, show, trimapState, parameters = run.Parameters()] {
            CompareScores({parameters, *line}, trimapState);
            if (line->empty()) {
                show(caption + "    " + kNoScoresText);
            } else {
                std::cout << *line << std::endl;
                show(caption + "    " + *line);
            }
        });
}

} // namespace velorin::workbench
