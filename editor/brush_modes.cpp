// SPDX-License-Identifier: MIT
#include "editor/brush_modes.h"

#include "image/distance_transform.h"

#include <algorithm>

namespace velorin::editor {

namespace {

std::size_t At(int y, int stride, int x) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
           static_cast<std::size_t>(x);
}

} // namespace

// The trimap is written first because ShowTrimapSpan reads it to choose the colours; in the other
// order the old tint would stay.
void PaintUnknownSpan(const Canvas& canvas, int y, int xBegin, int xEnd) {
    if (xBegin >= xEnd) {
        return;
    }
    std::fill_n(canvas.Trimap.begin() +
                    static_cast<std::ptrdiff_t>(At(y, canvas.TrimapStride, xBegin)),
                xEnd - xBegin, kTrimapUnknown);
    ShowTrimapSpan(canvas, y, xBegin, xEnd);
}

// Builds one mask per mark over the window and turns each into squared distances for Apply. The
// object keeps a view of before, not a copy, so that buffer must outlive it and stay unchanged
// during the stroke.
EdgeRule::EdgeRule(const Canvas& canvas, std::span<const std::uint8_t> before, PixelRect box,
                   int radius)
    : m_Before(before), m_Stride(canvas.TrimapStride),
      m_Radius2(static_cast<std::int64_t>(radius) * radius),
      m_Window{std::max(0, box.Left - radius), std::max(0, box.Top - radius),
               std::min(canvas.Width, box.Right + radius),
               std::min(canvas.Height, box.Bottom + radius)} {
    if (m_Window.Empty()) {
        return;
    }
    const int w = m_Window.Right - m_Window.Left;
    const int h = m_Window.Bottom - m_Window.Top;
    std::vector<std::uint8_t> foreground(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::vector<std::uint8_t> background(foreground.size());
    bool anyForeground = false;
    bool anyBackground = false;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t v = before[At(y + m_Window.Top, m_Stride, x + m_Window.Left)];
            foreground[At(y, w, x)] = v == kTrimapForeground ? 1 : 0;
            background[At(y, w, x)] = v == kTrimapBackground ? 1 : 0;
            anyForeground = anyForeground || v == kTrimapForeground;
            anyBackground = anyBackground || v == kTrimapBackground;
        }
    }
    // The distance tables stay empty here, and the emptied window is what stops Apply from
    // indexing them.
    if (!anyForeground || !anyBackground) {
        m_Window = {}; // one mark alone: no edge here, nothing to work out
        return;
    }
    m_ToForeground = image::SquaredDistances(foreground, w, h);
    m_ToBackground = image::SquaredDistances(background, w, h);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): row, then span ends, as PaintSpan
void EdgeRule::Apply(const Canvas& canvas, int y, int xBegin, int xEnd) const {
    if (m_Window.Empty()) {
        return;
    }
    const int w = m_Window.Right - m_Window.Left;
    const std::size_t row = At(y - m_Window.Top, w, 0);
    // Runs of pixels that turn unknown are painted together.
    int run = -1;
    // The loop takes one step past the span, where turns stays false, so a run reaching xEnd is
    // painted too. x = xEnd itself is not looked up.
    for (int x = xBegin; x <= xEnd; ++x) {
        bool turns = false;
        if (x < xEnd) {
            const std::uint8_t v = m_Before[At(y, m_Stride, x)];
            const std::size_t i = row + static_cast<std::size_t>(x - m_Window.Left);
            // Squares are compared, so no roots are needed, and the limit is strict: with radius
            // 3, an opposite mark 2 across and 2 down (8 < 9) turns the pixel, while one 3
            // straight across (9) does not.
            turns = (v == kTrimapForeground && m_ToBackground[i] < m_Radius2) ||
                    (v == kTrimapBackground && m_ToForeground[i] < m_Radius2);
        }
        if (turns && run < 0) {
            run = x;
        } else if (!turns && run >= 0) {
            PaintUnknownSpan(canvas, y, run, x);
            run = -1;
        }
    }
}

} // namespace velorin::editor
