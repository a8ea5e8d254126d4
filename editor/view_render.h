// SPDX-License-Identifier: MIT
// Draws a picture into a pane-sized screen buffer at a ViewTransform: every screen pixel shows
// the image pixel its point maps to by the pointer rule, so what is seen under the pointer is
// what the brush paints. Plain C++; the widget wraps the buffer for drawing.
#pragma once

#include "editor/view_transform.h"

#include <cstdint>
#include <span>

namespace velorin::editor {

// Blue, green, red per pixel (Channels 3), or grey (Channels 1, shown as three equal bytes).
struct PixelSource {
    std::span<const std::uint8_t> Pixels;
    int Stride = 0;
    int Width = 0;
    int Height = 0;
    int Channels = 3;
};

// Blue, green, red per pixel.
struct PixelTarget {
    std::span<std::uint8_t> Pixels;
    int Stride = 0;
    int Width = 0;
    int Height = 0;
};

struct Bgr {
    std::uint8_t Blue = 0;
    std::uint8_t Green = 0;
    std::uint8_t Red = 0;
};

// Redraws the screen pixels of rect (clipped to the target); pixels the picture does not
// cover get the background. The source must be as large as its Width, Height and Stride say.
void RenderView(const ViewTransform& view, const PixelSource& source, const PixelTarget& target,
                const PixelRect& rect, Bgr background);

} // namespace velorin::editor
