// SPDX-License-Identifier: MIT
// The workbench's brush modes besides marking: painting unknown, and the edge brush that makes
// unknown the marked pixels near the other mark, so a rough fill of both sides and one pass
// along the edge make a trimap.
#pragma once

#include "editor/brush.h"
#include "editor/view_transform.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velorin::editor {

enum class BrushMode { Mark, Unknown, Edge };

using SpanFn = std::function<void(int y, int xBegin, int xEnd)>;

// Pixels xBegin .. xEnd - 1 of row y become unknown, their tint gone.
void PaintUnknownSpan(const Canvas& canvas, int y, int xBegin, int xEnd);

// The edge rule over a box of candidate pixels: a pixel marked in `before` (a trimap of the
// canvas's size and stride, as it was when the stroke began) becomes unknown when a pixel of
// the other mark in `before` lies nearer than radius. Reading `before`, not the trimap being
// painted, keeps a stroke's own unknowns from hiding the edge from its later pixels.
class EdgeRule {
public:
    // Works out the distances for the candidates in box; may throw std::bad_alloc.
    EdgeRule(const Canvas& canvas, std::span<const std::uint8_t> before, PixelRect box, int radius);

    // Applies the rule to the span, which must lie inside the box.
    void Apply(const Canvas& canvas, int y, int xBegin, int xEnd) const;

private:
    std::span<const std::uint8_t> m_Before;
    int m_Stride = 0;
    std::int64_t m_Radius2 = 0;
    PixelRect m_Window; // the box grown by the radius: every pixel that can decide
    std::vector<std::int64_t> m_ToForeground;
    std::vector<std::int64_t> m_ToBackground;
};

} // namespace velorin::editor
