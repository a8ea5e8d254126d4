// SPDX-License-Identifier: MIT
// Undo and redo of trimap changes. A step keeps only the pixels it changed, as runs along a
// row that went from one value to another; the working image's tints follow from the untouched
// picture and the trimap, so they are never stored. Steps beyond the byte budget are dropped,
// oldest first.
#pragma once

#include "editor/brush.h"
#include "editor/view_transform.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace velorin::editor {

struct TrimapRun {
    std::int32_t Y = 0;
    std::int32_t X = 0;
    std::uint16_t Length = 0;
    std::uint8_t Before = 0;
    std::uint8_t After = 0;
};

struct TrimapStep {
    std::vector<TrimapRun> Runs;
    PixelRect Bounds; // image pixels holding every run
    // The history's names of the trimap before and after the step.
    std::uint64_t StateBefore = 0;
    std::uint64_t StateAfter = 0;

    std::size_t Bytes() const { return sizeof(TrimapStep) + Runs.capacity() * sizeof(TrimapRun); }
};

// Appends to step the runs where row y of current differs from before over columns
// xBegin .. xEnd - 1; both rows must hold those columns.
void AppendRowChanges(TrimapStep& step, int y, int xBegin, std::span<const std::uint8_t> before,
                      std::span<const std::uint8_t> current);

// Writes a step's values (Before when undoing, After when redoing) into the canvas's trimap
// and into mirror (a trimap of the same stride, or empty), re-tinting the working pixels.
void ApplyStep(const TrimapStep& step, bool undo, const Canvas& canvas,
               std::span<std::uint8_t> mirror);

class TrimapHistory {
public:
    static constexpr std::size_t kBudgetBytes = std::size_t{256} << 20;

    explicit TrimapHistory(std::size_t budgetBytes = kBudgetBytes) : m_Budget(budgetBytes) {}

    void Clear();
    // A new step: the redo side is dropped, then the oldest steps while over budget (a step
    // larger than the whole budget is not kept at all). A step without runs is ignored.
    void Push(TrimapStep step);
    // The step to undo (apply its Before values) or redo (After values), moved to the other
    // side; nullptr when there is none. Valid until the next call.
    const TrimapStep* Undo();
    const TrimapStep* Redo();

    std::size_t UndoCount() const { return m_Undo.size(); }

    std::size_t RedoCount() const { return m_Redo.size(); }

    std::size_t Bytes() const { return m_Bytes; }

    // A name of the trimap as the history knows it: a new one after every step and after
    // Clear, the earlier one again after an undo or redo, so a caller can tell whether the
    // trimap is what it was at some moment without keeping a copy.
    std::uint64_t State() const { return m_State; }

private:
    std::size_t m_Budget;
    std::uint64_t m_State = 0;
    std::uint64_t m_LastState = 0;
    std::size_t m_Bytes = 0;
    std::deque<TrimapStep> m_Undo; // oldest first
    std::deque<TrimapStep> m_Redo; // next to redo last
};

} // namespace velorin::editor
