// SPDX-License-Identifier: MIT
#include "editor/trimap_painter.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>

namespace velorin::editor {

namespace {

// Bounding box of a disc or polygon, as 64-bit so far points do not wrap.
PixelRect Clip(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
               const Canvas& c) {
    // Ends are exclusive, so the full width or height is allowed. A disc wholly left of the
    // picture gets 0 to 0, an empty box.
    const auto clamp = [](std::int64_t v, int hi) {
        return static_cast<int>(std::clamp<std::int64_t>(v, 0, hi));
    };
    return {clamp(left, c.Width), clamp(top, c.Height), clamp(right, c.Width),
            clamp(bottom, c.Height)};
}

PixelRect DiscBox(const Canvas& c, Vertex at, int radius) {
    // One more on the right and bottom for the exclusive ends: x 10 with radius 3 gives 7 to 14,
    // columns 7 to 13.
    return Clip(std::int64_t{at.x} - radius, std::int64_t{at.y} - radius,
                std::int64_t{at.x} + radius + 1, std::int64_t{at.y} + radius + 1, c);
}

// One pixel wider on each side than the discs at its ends: from x 10 to x 20 with radius 3 it
// spans 6 to 25, the end exclusive.
PixelRect SegmentBox(const Canvas& c, Vertex from, Vertex to, int radius) {
    // The band lies within radius of the segment, as the discs around its ends do.
    return Clip(std::int64_t{std::min(from.x, to.x)} - radius - 1,
                std::int64_t{std::min(from.y, to.y)} - radius - 1,
                std::int64_t{std::max(from.x, to.x)} + radius + 2,
                std::int64_t{std::max(from.y, to.y)} + radius + 2, c);
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): radius, then notches
int StepPenRadius(int radius, int steps) {
    int r = std::clamp(radius, kWorkbenchPenMin, kWorkbenchPenMax);
    for (; steps > 0 && r < kWorkbenchPenMax; --steps) {
        // At least one pixel, as r / 10 is 0 below 10 and the radius would stick there.
        r = std::min(kWorkbenchPenMax, r + std::max(1, r / 10));
    }
    for (; steps < 0 && r > kWorkbenchPenMin; ++steps) {
        // Eleven, not ten, so that a notch down takes back a notch up: 110 goes to 121 and back to
        // 110, where a tenth would give 109. Only a step cut off at the maximum does not come back
        // exactly.
        r = std::max(kWorkbenchPenMin, r - std::max(1, r / 11));
    }
    return r;
}

TrimapPainter::TrimapPainter(Workspace& ws, std::size_t budgetBytes)
    : m_Ws(ws), m_History(budgetBytes) {}

void TrimapPainter::Reset() {
    m_History.Clear();
    // An open stroke is dropped without a commit, as its changes belong to the earlier trimap.
    m_InStroke = false;
    m_Committed.clear();
    m_Dirty.clear();
    m_DirtyRows.clear();
    if (!m_Ws.HasPicture()) {
        return;
    }
    try {
        const auto rows = static_cast<std::size_t>(m_Ws.m_Image->Height());
        m_Committed = m_Ws.m_Trimap;
        m_Dirty.assign(rows, DirtyExtent{});
        m_DirtyRows.reserve(rows); // each row is listed once: Mark never allocates
    } catch (const std::bad_alloc&) {
        // Without memory for the copy there is no history; painting goes on without it.
        std::vector<std::uint8_t>().swap(m_Committed);
        // Empty vectors are the sign for "no history" that Mark and Commit test. Swapping also
        // gives the memory back, which clear() would not.
        std::vector<DirtyExtent>().swap(m_Dirty);
    }
}

// A picture whose trimap does not match the copy came in without Reset: start afresh.
bool TrimapPainter::Ready() {
    if (!m_Ws.HasPicture()) {
        return false;
    }
    // Only sizes are compared: a new picture of the same size passes unnoticed, so a load still
    // has to call Reset.
    if (m_Committed.size() != m_Ws.m_Trimap.size() ||
        m_Dirty.size() != static_cast<std::size_t>(m_Ws.m_Image->Height())) {
        Reset();
    }
    // True also when the copy could not be made: painting needs only the picture.
    return true;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): row, then span ends
void TrimapPainter::Mark(int y, int xBegin, int xEnd) {
    if (m_Dirty.empty()) { // no history kept
        return;
    }
    DirtyExtent& e = m_Dirty[static_cast<std::size_t>(y)];
    // A clean row has Begin at INT_MAX and End at INT_MIN, so it is listed at its first mark only.
    if (e.Begin > e.End) {
        m_DirtyRows.push_back(y);
    }
    // One extent per row, gaps included: 5 to 9 and then 20 to 30 become 5 to 30. Marking too much
    // is harmless, since Commit compares the pixels; marking too little loses changes from the
    // step.
    e.Begin = std::min(e.Begin, xBegin);
    e.End = std::max(e.End, xEnd);
}

void TrimapPainter::MarkRect(const PixelRect& r) {
    if (r.Empty()) {
        return;
    }
    for (int y = r.Top; y < r.Bottom; ++y) {
        Mark(y, r.Left, r.Right);
    }
}

// Compares the dirty rows with m_Committed, records the differences as one step and brings the
// copy up to date. Returns the bounds of the pixels that really changed.
PixelRect TrimapPainter::Commit() {
    if (m_Committed.size() != m_Ws.m_Trimap.size()) { // no history kept
        m_DirtyRows.clear();
        return {};
    }
    TrimapStep step;
    bool kept = true;
    const auto stride = static_cast<std::size_t>(m_Ws.m_TrimapStride);
    for (const int y : m_DirtyRows) {
        DirtyExtent& e = m_Dirty[static_cast<std::size_t>(y)];
        const std::size_t at =
            static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(e.Begin);
        const auto n = static_cast<std::size_t>(e.End - e.Begin);
        const auto before = std::span<std::uint8_t>(m_Committed).subspan(at, n);
        const auto current = std::span<const std::uint8_t>(m_Ws.m_Trimap).subspan(at, n);
        try {
            if (kept) {
                AppendRowChanges(step, y, e.Begin, before, current);
            }
        } catch (const std::bad_alloc&) {
            // The loop goes on without recording: the remaining rows must still be copied and set
            // clean, or the next step would start from a stale copy.
            kept = false;
        }
        // before is a view into m_Committed, so this overwrites the old values and has to follow
        // the comparison.
        std::copy(current.begin(), current.end(), before.begin());
        e = DirtyExtent{};
    }
    m_DirtyRows.clear();
    const PixelRect bounds = step.Bounds;
    try {
        if (kept) {
            // Push ignores a step without runs, so a stroke that changed nothing adds no undo step
            // and keeps the redo side.
            m_History.Push(std::move(step));
        }
    } catch (const std::bad_alloc&) {
        kept = false;
    }
    if (!kept) {
        // A step that cannot be recorded breaks the chain: the older ones cannot be undone.
        m_History.Clear();
    }
    return bounds;
}

PixelRect TrimapPainter::ReplaceTrimap(std::span<const std::uint8_t> marks, int marksStride) {
    if (!Ready()) {
        return {};
    }
    // An open stroke becomes its own step first; otherwise its changes would merge into this one.
    EndStroke();
    if (!m_Ws.ReplaceTrimap(marks, marksStride)) {
        return {};
    }
    const Canvas c = CanvasOf(m_Ws);
    for (int y = 0; y < c.Height; ++y) {
        // Every row is marked whole, as the new marks may differ anywhere; Commit keeps only the
        // real differences.
        Mark(y, 0, c.Width);
    }
    Commit();
    return {0, 0, c.Width, c.Height};
}

PixelRect TrimapPainter::BeginStroke(Pen pen, int radius, Vertex at, BrushMode mode) {
    if (!Ready()) {
        return {};
    }
    // A stroke still open is committed here, so two strokes never share a step.
    EndStroke();
    m_InStroke = true;
    m_Pen = pen;
    m_Mode = mode;
    m_Radius = radius;
    // The first StrokeTo draws its stretch from here.
    m_Last = at;
    const Canvas c = CanvasOf(m_Ws);
    if (mode == BrushMode::Mark) {
        PaintDisc(c, pen, at.x, at.y, radius);
    } else {
        PaintModeSpans(c, DiscBox(c, at, radius), [&](const SpanFn& span) {
            DiscSpans(at.x, at.y, radius, c.Width, c.Height, span);
        });
    }
    const PixelRect box = DiscBox(c, at, radius);
    MarkRect(box);
    return box;
}

PixelRect TrimapPainter::StrokeTo(Vertex at) {
    if (!m_InStroke || !Ready()) {
        return {};
    }
    const Canvas c = CanvasOf(m_Ws);
    const PixelRect box = SegmentBox(c, m_Last, at, m_Radius);
    if (m_Mode == BrushMode::Mark) {
        PaintSegment(c, m_Pen, m_Last, at, m_Radius);
    } else {
        const Vertex from = m_Last;
        PaintModeSpans(c, box, [&](const SpanFn& span) {
            SegmentSpans(from, at, m_Radius, c.Width, c.Height, span);
        });
    }
    MarkRect(box);
    m_Last = at;
    return box;
}

// The unknown brush's or the edge brush's pixels among those spans lists, all inside box.
void TrimapPainter::PaintModeSpans(const Canvas& c, PixelRect box,
                                   const std::function<void(const SpanFn&)>& spans) {
    if (m_Mode == BrushMode::Unknown) {
        // This brush needs no look at the earlier marks, so it paints span by span.
        spans([&](int y, int xBegin, int xEnd) { PaintUnknownSpan(c, y, xBegin, xEnd); });
        return;
    }
    // The marks as the stroke found them; without the history's copy, as they are now.
    const std::span<const std::uint8_t> before = m_Committed.size() == m_Ws.m_Trimap.size()
                                                     ? std::span<const std::uint8_t>(m_Committed)
                                                     : std::span<const std::uint8_t>(m_Ws.m_Trimap);
    try {
        // The rule is built for the whole box before any span is painted. During a stroke
        // m_Committed stands still until EndStroke, so overlapping stretches are judged by the
        // same marks and do not build on each other.
        const EdgeRule rule(c, before, box, m_Radius);
        spans([&](int y, int xBegin, int xEnd) { rule.Apply(c, y, xBegin, xEnd); });
    } catch (const std::bad_alloc&) {
        // Without memory for the distances the edge brush paints nothing.
    }
}

void TrimapPainter::EndStroke() {
    if (!m_InStroke) {
        return;
    }
    m_InStroke = false;
    // If Ready has to reset, the dirty rows are gone and Commit records nothing.
    if (Ready()) {
        Commit();
    }
}

PixelRect TrimapPainter::Fill(Pen pen, std::span<const Vertex> outline, BrushMode mode,
                              int radius) {
    if (!Ready()) {
        return {};
    }
    EndStroke();
    const Canvas c = CanvasOf(m_Ws);
    PixelRect box;
    // Pen marks are painted during this scan. The other modes only gather the dirty rows and the
    // box, which PaintModeSpans needs complete, and scan the outline a second time below.
    ScanPolygon(outline, c.Width, c.Height, [&](int y, int xBegin, int xEnd) {
        if (mode == BrushMode::Mark) {
            PaintSpan(c, pen, y, xBegin, xEnd);
        }
        Mark(y, xBegin, xEnd);
        box = Union(box, {xBegin, y, xEnd, y + 1});
    });
    if (mode != BrushMode::Mark) {
        // PaintModeSpans reads the mode and radius from the members, so a fill sets them as
        // BeginStroke does.
        m_Mode = mode;
        m_Radius = radius;
        PaintModeSpans(c, box,
                       [&](const SpanFn& span) { ScanPolygon(outline, c.Width, c.Height, span); });
    }
    Commit();
    return box;
}

PixelRect TrimapPainter::Undo() {
    return Revisit(true);
}

PixelRect TrimapPainter::Redo() {
    return Revisit(false);
}

PixelRect TrimapPainter::Revisit(bool undo) {
    if (!Ready()) {
        return {};
    }
    // The open stroke becomes the newest step, so an undo takes back that stroke. If it changed
    // anything, it also empties the redo side, and a redo then finds nothing.
    EndStroke();
    const TrimapStep* step = undo ? m_History.Undo() : m_History.Redo();
    if (step == nullptr) {
        return {};
    }
    // m_Committed is written along with the trimap; otherwise the next Commit could record the
    // undo itself as a new change.
    ApplyStep(*step, undo, CanvasOf(m_Ws), m_Committed);
    return step->Bounds;
}

} // namespace velorin::editor
