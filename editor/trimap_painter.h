// SPDX-License-Identifier: MIT
// TrimapPainter: the workbench's painting on a workspace's picture, in image points at any
// zoom: strokes, fills of a free outline, and undo/redo of each as one step. It keeps a copy
// of the trimap as of the last step to tell what a step changed; every change of the trimap
// must go through it. Calls without a picture do nothing.
#pragma once

#include "editor/brush.h"
#include "editor/brush_modes.h"
#include "editor/trimap_history.h"
#include "editor/view_transform.h"
#include "editor/workspace.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velorin::editor {

inline constexpr int kWorkbenchPenMin = 1;
inline constexpr int kWorkbenchPenMax = 500;

// The pen radius after `steps` notches up (positive) or down: about a tenth per notch, at
// least one pixel, within kWorkbenchPenMin .. kWorkbenchPenMax.
int StepPenRadius(int radius, int steps);

// The columns of one row changed since the last step; Begin > End while it is clean.
struct DirtyExtent {
    int Begin = INT_MAX;
    int End = INT_MIN;
};

class TrimapPainter {
public:
    explicit TrimapPainter(Workspace& ws, std::size_t budgetBytes = TrimapHistory::kBudgetBytes);

    // A new picture was loaded (or none is left): the history is cleared.
    void Reset();
    // Workspace::ReplaceTrimap (a trimap file) as one step; the whole picture, or empty when
    // the marks were refused and nothing changed.
    PixelRect ReplaceTrimap(std::span<const std::uint8_t> marks, int marksStride);

    // Strokes: a disc at the press, then each stretch as the bench paints it. The returned
    // rectangles are the image pixels that may have changed.
    // The mode's rule instead of the pen's marks: unknown, or the edge rule (brush_modes.h)
    // against the marks as they were when the stroke began.
    PixelRect BeginStroke(Pen pen, int radius, Vertex at, BrushMode mode = BrushMode::Mark);
    PixelRect StrokeTo(Vertex at);
    void EndStroke();

    bool InStroke() const { return m_InStroke; }

    // The pixel rule for every pixel whose point lies inside the closed outline (nonzero
    // winding) or on it; one step.
    // With another mode its rule (the edge rule with radius) instead of the pen's marks.
    PixelRect Fill(Pen pen, std::span<const Vertex> outline, BrushMode mode = BrushMode::Mark,
                   int radius = 0);

    // An open stroke ends first. Empty when there is nothing to undo or redo.
    PixelRect Undo();
    PixelRect Redo();

    bool CanUndo() const { return m_History.UndoCount() > 0 || m_InStroke; }

    bool CanRedo() const { return m_History.RedoCount() > 0 && !m_InStroke; }

    const TrimapHistory& History() const { return m_History; }

private:
    bool Ready();
    void Mark(int y, int xBegin, int xEnd);
    void MarkRect(const PixelRect& r);
    PixelRect Commit();
    PixelRect Revisit(bool undo);
    void PaintModeSpans(const Canvas& c, PixelRect box,
                        const std::function<void(const SpanFn&)>& spans);

    Workspace& m_Ws;
    TrimapHistory m_History;
    std::vector<std::uint8_t> m_Committed; // the trimap as of the last step
    std::vector<DirtyExtent> m_Dirty;      // per row
    std::vector<int> m_DirtyRows;
    bool m_InStroke = false;
    Pen m_Pen;
    BrushMode m_Mode = BrushMode::Mark;
    int m_Radius = 0;
    Vertex m_Last;
};

} // namespace velorin::editor
