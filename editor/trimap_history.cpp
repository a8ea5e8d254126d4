// SPDX-License-Identifier: MIT
#include "editor/trimap_history.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace velorin::editor {

// Keeps undo and redo as differences instead of trimap copies. AppendRowChanges turns a row's old
// and new values into runs, Push files the finished step, and Undo and Redo shift a step between
// the two deques. They write no pixels: the caller has to hand the returned step to ApplyStep, or
// m_State and the trimap no longer agree.
void AppendRowChanges(TrimapStep& step, int y, int xBegin, std::span<const std::uint8_t> before,
                      std::span<const std::uint8_t> current) {
    // A run's length has 16 bits, so 70000 equal changes become runs of 65535 and 4465.
    constexpr std::size_t kLongest = std::numeric_limits<std::uint16_t>::max();
    const std::size_t n = std::min(before.size(), current.size());
    std::size_t i = 0;
    while (i < n) {
        if (before[i] == current[i]) {
            ++i;
            continue;
        }
        const std::uint8_t from = before[i];
        const std::uint8_t to = current[i];
        std::size_t end = i + 1;
        // Both values must stay the same: before 0 0 5 and current 9 9 9 give a run of two and a
        // run of one.
        while (end < n && end - i < kLongest && before[end] == from && current[end] == to) {
            ++end;
        }
        const int x = xBegin + static_cast<int>(i);
        step.Runs.push_back({y, x, static_cast<std::uint16_t>(end - i), from, to});
        step.Bounds = Union(step.Bounds, {x, y, xBegin + static_cast<int>(end), y + 1});
        i = end;
    }
}

void ApplyStep(const TrimapStep& step, bool undo, const Canvas& canvas,
               std::span<std::uint8_t> mirror) {
    for (const TrimapRun& run : step.Runs) {
        // The end is cut to the canvas; a run starting beyond it then has X >= end and is skipped.
        const int end = std::min(run.X + run.Length, canvas.Width);
        if (run.Y < 0 || run.Y >= canvas.Height || run.X < 0 || run.X >= end) {
            continue;
        }
        const std::size_t at =
            static_cast<std::size_t>(run.Y) * static_cast<std::size_t>(canvas.TrimapStride) +
            static_cast<std::size_t>(run.X);
        const auto length = static_cast<std::size_t>(end - run.X);
        const std::uint8_t value = undo ? run.Before : run.After;
        std::fill_n(canvas.Trimap.subspan(at, length).begin(), length, value);
        if (at + length <= mirror.size()) {
            std::fill_n(mirror.subspan(at, length).begin(), length, value);
        }
        ShowTrimapSpan(canvas, run.Y, run.X, end);
    }
}

void TrimapHistory::Clear() {
    m_Undo.clear();
    m_Redo.clear();
    m_Bytes = 0;
    // Counts on from m_LastState, not m_State, which an undo sets back; no name is given twice.
    m_State = ++m_LastState;
}

void TrimapHistory::Push(TrimapStep step) {
    if (step.Runs.empty()) {
        return;
    }
    for (const TrimapStep& s : m_Redo) {
        m_Bytes -= s.Bytes();
    }
    m_Redo.clear();
    step.StateBefore = m_State;
    // After states 1 and 2 an undo returns to 1, and the next step is named 3.
    step.StateAfter = m_State = ++m_LastState;
    // Bytes() counts capacity, so the trimming must come before the step is measured.
    step.Runs.shrink_to_fit();
    m_Bytes += step.Bytes();
    m_Undo.push_back(std::move(step));
    // This may drop the new step too. m_State stays advanced, since the trimap did change.
    while (m_Bytes > m_Budget && !m_Undo.empty()) {
        m_Bytes -= m_Undo.front().Bytes();
        m_Undo.pop_front();
    }
}

namespace {

// Moves the newest step of one side to the other.
const TrimapStep* Move(std::deque<TrimapStep>& from, std::deque<TrimapStep>& to) {
    if (from.empty()) {
        return nullptr;
    }
    // m_Bytes covers both sides, so a move between them leaves it alone.
    to.push_back(std::move(from.back()));
    from.pop_back();
    return &to.back();
}

} // namespace

const TrimapStep* TrimapHistory::Undo() {
    const TrimapStep* step = Move(m_Undo, m_Redo);
    if (step != nullptr) {
        m_State = step->StateBefore;
    }
    return step;
}

const TrimapStep* TrimapHistory::Redo() {
    const TrimapStep* step = Move(m_Redo, m_Undo);
    if (step != nullptr) {
        m_State = step->StateAfter;
    }
    return step;
}

} // namespace velorin::editor
