// SPDX-License-Identifier: MIT
// The comparison: 经典 and the other library on the same trimap, one after the other on the
// worker, their mattes and their difference in three panes beside the working view (view 5),
// both scored when ground truth is loaded.
#include "matting/get_time_ms.h"
#include "matting/score_line.h"
#include "workbench/command_line.h"
#include "workbench/pane_view.h"
#include "workbench/parameters.h"
#include "workbench/window_text.h"
#include "workbench/workbench_window.h"

#include <iostream>
#include <memory>
#include <string>

#include <QLocale>
#include <QSplitter>

namespace velorin::workbench {

namespace {

// Stands in all three panes until the first comparison has finished.
constexpr const char* kNoComparisonText = "还没有比较：按 F6 比较两个算法库";
constexpr const char* kComparingText = "正在比较两个算法库…";

// The bench's values within the library's own ranges.
std::array<int, 3> StartValues(matting::ParametersFn table) {
    // The table has to yield at least three rows, one for each value passed to the matting call;
    // with fewer, at() throws.
    const std::vector<ParameterRow> rows = ParameterRows(table);
    std::array<int, 3> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        values.at(i) = StartValue(rows.at(i), i);
    }
    return values;
}

} // namespace

void WorkbenchWindow::BuildComparePanes(QWidget* splitter) {
    // The argument must really be a QSplitter, for the panes are added through the cast pointer.
    auto* panes = qobject_cast<QSplitter*>(splitter);
    // The order is fixed: RefreshCompare fills panes 0 and 1 from the two sides of m_Compared and
    // pane 2 with the difference.
    const char* names[] = {"CompareFirst", "CompareSecond", "CompareDifference"};
    for (std::size_t i = 0; i < m_ComparePanes.size(); ++i) {
        PaneView* pane = Child<PaneView>(m_Transform, panes);
        pane->setObjectName(names[i]); // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
        pane->SetPlaceholder(QString::fromUtf8(kNoComparisonText));
        pane->hide();
        panes->addWidget(pane);
        WirePane(pane, false); // zoom, pan and the pointer's readout as over the result
        m_ComparePanes.at(i) = pane;
    }
}

void WorkbenchWindow::UpdateComparePanes() {
    for (PaneView* pane : m_ComparePanes) {
        pane->update();
    }
}

// Settles the two libraries and their values, prepares a job for each side and then runs both in
// one background job. Every check and allocation comes before the start, so a failure here means
// neither library is called.
void WorkbenchWindow::Compare() {
    if (!Idle()) {
        return;
    }
    if (!m_Ws.HasPicture()) {
        SetStatus("请先打开图像。");
        return;
    }
    if (!EnsureLibrary()) {
        return;
    }
    // 经典 against the library in use, or against 神经网络 when 经典 is in use.
    const LibraryKind otherKind =
        m_LibraryKind == LibraryKind::Classical ? LibraryKind::Net : LibraryKind::Classical;
    const std::string otherFile = LibraryFile(otherKind, LibraryFolder());
    std::string error;
    // The second library stays loaded between comparisons and is loaded again only when another
    // file is wanted.
    if (m_Second.Path() != otherFile && !m_Second.Load(otherFile, error)) {
        std::cerr << kProgramName << ": " << error << '\n';
        Message("无法比较：" + LoadFailureText(m_Second.Failure(), otherFile) +
                (otherKind == LibraryKind::Net ? "\n可在 算法库 ▸ 其他… 选一个库，再与经典比较。"
                                               : ""));
        return;
    }
    // Side 0 is 经典 whichever library is in use. With 神经网络 in use, first is m_Second with the
    // bench's values and second is m_Library with the panel's; with 经典 in use it is the other way
    // round.
    const bool classicalInUse = m_LibraryKind == LibraryKind::Classical;
    const matting::MattingLibrary& first = classicalInUse ? m_Library : m_Second;
    const matting::MattingLibrary& second = classicalInUse ? m_Second : m_Library;
    // The library in use takes the panel's values, the other the bench's.
    m_Compared[0].Kind = LibraryKind::Classical;
    m_Compared[0].Parameters =
        classicalInUse ? m_Parameters->Values() : StartValues(first.Parameters());
    m_Compared[1].Kind = classicalInUse ? LibraryKind::Net : m_LibraryKind;
    m_Compared[1].Parameters =
        classicalInUse ? StartValues(second.Parameters()) : m_Parameters->Values();
    m_Compared[0].Path = first.Path();
    m_Compared[1].Path = second.Path();

    const image::Cimage& picture = *m_Ws.m_Image;
    // The scratch picture is kept from one comparison to the next and made anew only when the
    // picture's size has changed.
    if ((m_CompareScratch.Width() != picture.Width() ||
         m_CompareScratch.Height() != picture.Height()) &&
        !m_CompareScratch.CreateNewImage(picture.Width(), picture.Height())) {
        Message("无法比较：内存不足。");
        return;
    }
    // Both jobs get these same buffers, scratch picture included, so their calls must stay one
    // after the other.
    const matting::RunBuffers buffers{picture, m_Ws.m_Pristine, m_CompareScratch, m_Ws.m_Trimap,
                                      m_Ws.m_TrimapStride};
    for (std::size_t i = 0; i < m_Compared.size(); ++i) {
        CompareSide& side = m_Compared.at(i);
        const matting::MattingLibrary& library = i == 0 ? first : second;
        if (!side.Job.Prepare(library.Function(), buffers, true, library.LastError())) {
            Message("无法比较：内存不足。");
            return;
        }
        side.Job.SetParameters(side.Parameters);
    }
    SetStatus(kComparingText);
    // The trimap's state is noted now, before the worker starts, and handed to FinishCompare. A
    // trimap changed later therefore no longer matches the comparison, and RefreshCompare marks it
    // as out of date.
    m_Job.Start(
        BackgroundJob::State::Running,
        [this] {
            for (CompareSide& side : m_Compared) {
                side.Job.Call();
            }
        },
        [this, state = m_Painter.History().State()] { FinishCompare(state); });
}

// Turns each side's outcome into a picture or a problem text, makes the difference, shows the view
// and then starts scoring if there is something to score.
void WorkbenchWindow::FinishCompare(std::uint64_t trimapState) {
    std::string failures;
    bool anyMatte = false;
    for (CompareSide& side : m_Compared) {
        side.Outcome = {};
        side.Job.Finish({}, &side.Outcome);
        side.Scores.clear();
        side.Problem.clear();
        const int returned = side.Outcome.Result;
        // A side counts as having a result only if its picture could be made as well, since the
        // pane shows the picture and not the matte.
        if (IsResult(returned) &&
            side.View.CreateNewImage(m_Ws.m_Image->Width(), m_Ws.m_Image->Height())) {
            side.View.GrayToColor(side.Outcome.Matte, m_Ws.m_TrimapStride);
            anyMatte = true;
            continue;
        }
        // An empty matte is the sign for "no result" that the scoring, the texts and the panes all
        // test, so it is cleared even when the call succeeded and only the picture's memory was
        // lacking.
        side.Outcome.Matte.clear();
        side.Problem = returned == VELORIN_NOTHING_KNOWN ? std::string(kNothingMarkedText)
                       : IsResult(returned)              ? std::string("内存不足。")
                                                         : FailureText(side.Outcome);
        // Only failed calls go into the message box. Nothing marked or no memory for the picture
        // is told in the pane and the status line alone.
        if (returned < 0) {
            failures += (failures.empty() ? "" : "\n\n") + std::string(KindName(side.Kind)) + "：" +
                        side.Problem;
        }
    }
    // RefreshCompare and the texts read these members, so they are set before the view is shown.
    m_HasComparison = true;
    m_CompareState = trimapState;
    const std::vector<std::uint8_t>& a = m_Compared[0].Outcome.Matte;
    const std::vector<std::uint8_t>& b = m_Compared[1].Outcome.Matte;
    m_Difference = {};
    const bool both =
        !a.empty() && !b.empty() &&
        m_DifferenceView.CreateNewImage(m_Ws.m_Image->Width(), m_Ws.m_Image->Height());
    if (both) {
        m_Difference = ShowDifference(a, b, m_Ws.m_TrimapStride, m_DifferenceView);
    }
    ShowView(ResultView::Compare);
    UpdateActions();
    // One matte is enough for scoring. The status shows the times at once, and ScoreCompare writes
    // it again when the scores are there.
    if (m_Truth && anyMatte) {
        SetStatus(CompareStatus() + "    " + kScoringText);
        ScoreCompare(trimapState);
    } else {
        SetStatus(CompareStatus());
    }
    // The message comes last, when the panes and the status line already show the outcome.
    if (!failures.empty()) {
        Message(failures);
    }
}

void WorkbenchWindow::ScoreCompare(std::uint64_t trimapState) {
    // The worker writes its lines here and leaves the sides' Scores alone; the finishing step
    // copies them over, so the texts never read a string that is being written.
    auto lines = std::make_shared<std::array<std::string, 2>>();
    m_Job.Start(
        BackgroundJob::State::Scoring,
        [this, lines] {
            for (std::size_t i = 0; i < m_Compared.size(); ++i) {
                const std::vector<std::uint8_t>& matte = m_Compared.at(i).Outcome.Matte;
                if (!matte.empty()) {
                    lines->at(i) =
                        matting::ScoreLine(matte, m_Ws.m_Trimap, m_Ws.m_TrimapStride, *m_Truth);
                }
            }
        },
        [this, lines, trimapState] {
            for (std::size_t i = 0; i < m_Compared.size(); ++i) {
                CompareSide& side = m_Compared.at(i);
                if (side.Outcome.Matte.empty()) {
                    continue;
                }
                // An empty line means that no score could be given. The pane then says so, and
                // nothing is printed.
                side.Scores = lines->at(i).empty() ? std::string(kNoScoresText) : lines->at(i);
                if (!lines->at(i).empty()) {
                    std::cout << KindName(side.Kind) << ": " << lines->at(i) << std::endl;
                }
            }
            // The panes are redrawn only if the comparison they hold is of the same trimap state
            // as the one scored here.
            if (m_CompareState == trimapState) {
                RefreshResult();
            }
            SetStatus(CompareStatus());
        });
}

std::string WorkbenchWindow::SideText(const CompareSide& side) const {
    std::string text = KindName(side.Kind);
    if (side.Outcome.Matte.empty()) {
        // Status and notes have room for one line, so a problem text is cut at its first line
        // break; without a break, find gives npos and the whole text is kept.
        return text + "：" +
               (side.Outcome.Result < 0 ? FailureStatus(side.Outcome)
                                        : side.Problem.substr(0, side.Problem.find('\n')));
    }
    text += " 用时" +
            matting::FixedMsToText(side.Job.WorkTime(), QLocale().decimalPoint().toStdString()) +
            "ms";
    // Scores is empty until ScoreCompare is done, so the same side first reads with its time only
    // and later with both.
    return side.Scores.empty() ? text : text + "  " + side.Scores;
}

std::string WorkbenchWindow::CompareStatus() const {
    return "比较：" + SideText(m_Compared[0]) + "  ｜  " + SideText(m_Compared[1]);
}

std::string WorkbenchWindow::CompareAlphas(std::size_t at) const {
    std::string text;
    for (const CompareSide& side : m_Compared) {
        // The mattes' rows lie m_TrimapStride bytes apart, so with a stride of 8, column 3 of row
        // 2 is at 19. The check also passes over a side without a result, whose matte is empty.
        if (at < side.Outcome.Matte.size()) {
            text += std::string("    ") + KindName(side.Kind) + " α " +
                    std::to_string(side.Outcome.Matte[at]);
        }
    }
    return text;
}

void WorkbenchWindow::RefreshCompare() {
    // Worked out anew at each refresh from the state noted when the comparison began, so the mark
    // needs no flag of its own.
    const bool stale = m_HasComparison && m_CompareState != m_Painter.History().State();
    const QString mark = stale ? QString::fromUtf8("已过期 · ") : QString();
    for (std::size_t i = 0; i < m_Compared.size(); ++i) {
        PaneView* pane = m_ComparePanes.at(i);
        const CompareSide& side = m_Compared.at(i);
        const bool shown = m_HasComparison && !side.Outcome.Matte.empty();
        pane->SetPicture(shown ? &side.View : nullptr);
        // A side with a matte has an empty Problem, so this text matters only where the picture
        // above is null.
        pane->SetPlaceholder(
            QString::fromUtf8(!m_HasComparison ? kNoComparisonText : side.Problem.c_str()));
        pane->SetNote(m_HasComparison ? mark + Qt8(SideText(side)) : QString());
        pane->setToolTip(m_HasComparison ? Qt8(side.Path) : QString());
    }
    PaneView* pane = m_ComparePanes[2];
    const bool both = m_HasComparison && !m_Compared[0].Outcome.Matte.empty() &&
                      !m_Compared[1].Outcome.Matte.empty();
    pane->SetPicture(both ? &m_DifferenceView : nullptr);
    pane->SetPlaceholder(
        QString::fromUtf8(m_HasComparison ? "两个库都有结果时才有差异图。" : kNoComparisonText));
    std::string note;
    if (both) {
        note = std::string("差异：红 ") + KindName(m_Compared[0].Kind) + "高，蓝 " +
               KindName(m_Compared[1].Kind) + "高；" + std::to_string(m_Difference.Pixels) +
               " 像素不同，最大 " + std::to_string(m_Difference.Largest);
    }
    // An empty note stays empty; the out-of-date mark goes only in front of a real one.
    pane->SetNote(note.empty() ? QString() : mark + Qt8(note));
}

} // namespace velorin::workbench
