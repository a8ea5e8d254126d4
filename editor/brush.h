// SPDX-License-Identifier: MIT
// The trimap brush: the pixel rule, discs and the band between two stroke points, working in
// place on the working image, the untouched image and the trimap. No state between calls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace velorin::editor {

inline constexpr std::uint8_t kTrimapBackground = 0;
inline constexpr std::uint8_t kTrimapUnknown = 127;
inline constexpr std::uint8_t kTrimapForeground = 255;

// The buffers one brush call paints; Width x Height is the area all three cover, so nothing
// outside it is ever read or written, whatever sizes the buffers have.
struct Canvas {
    std::span<std::uint8_t> Image; // blue, green, red per pixel
    int ImageStride = 0;
    std::span<const std::uint8_t> Pristine;
    int PristineStride = 0;
    std::span<std::uint8_t> Trimap;
    int TrimapStride = 0;
    int Width = 0;
    int Height = 0;
};

// Button 1 paints foreground, 2 background; any other value makes every rule a no-op.
struct Pen {
    int Button = 0;
    bool Erase = false;
};

struct Vertex {
    int x = 0;
    int y = 0;

    bool operator==(const Vertex&) const = default;
};

using BandPolygon = std::array<Vertex, 5>;

// Byte halves rounded half to even: Half(255) is 128, Half(253) 126, Half(1) 0.
constexpr std::uint8_t Half(int twice) {
    const int q = twice / 2;
    return static_cast<std::uint8_t>((twice % 2 == 0 || q % 2 == 0) ? q : q + 1);
}

// Applies the pixel rule to pixels xBegin .. xEnd - 1 of row y; the range must lie inside.
void PaintSpan(const Canvas& canvas, Pen pen, int y, int xBegin, int xEnd);

// Every pixel with (cx - x)^2 + (cy - y)^2 <= radius^2, inside width x height, as spans
// (xEnd exclusive), rows top down.
void DiscSpans(std::int64_t cx, std::int64_t cy, std::int64_t radius, int width, int height,
               const std::function<void(int y, int xBegin, int xEnd)>& span);
// The same pixels painted, inside the canvas.
void PaintDisc(const Canvas& canvas, Pen pen, std::int64_t cx, std::int64_t cy,
               std::int64_t radius);

// The band's closed polygon from (x1, y1) to (x2, y2) of half-width radius; the fifth
// vertex repeats the first. A vertical stroke uses the angle 1.5707963, not exactly pi/2.
BandPolygon BandVertices(int x1, int y1, int x2, int y2, int radius);

// Calls span(y, xBegin, xEnd) for the pixels (x, y) whose points (x, y), in the coordinates of
// the vertices as for a disc's centre, lie inside the closed polygon: winding number non-zero,
// or on an edge or vertex, as points on a disc's circle are inside. Clipped to width x height;
// xEnd is exclusive, rows run top down, a row's spans left to right and never touching.
void ScanPolygon(std::span<const Vertex> polygon, int width, int height,
                 const std::function<void(int y, int xBegin, int xEnd)>& span);

void PaintBand(const Canvas& canvas, Pen pen, const BandPolygon& polygon);

// The canvas as if marks had been painted on the untouched picture: 255 foreground and 0
// background by the pixel rule, any other value unknown. marks has marksStride bytes a row and
// covers the canvas.
void ApplyMarks(const Canvas& canvas, std::span<const std::uint8_t> marks, int marksStride);

// One stretch of a stroke between two image points: a disc of the radius at each, and the
// band joining them when they lie more than 2 image pixels apart in either axis.
void PaintSegment(const Canvas& canvas, Pen pen, Vertex from, Vertex to, int radius);
// The pixels PaintSegment paints, inside width x height, as spans; a pixel may come in more
// than one.
void SegmentSpans(Vertex from, Vertex to, int radius, int width, int height,
                  const std::function<void(int y, int xBegin, int xEnd)>& span);

// Sets the working pixels xBegin .. xEnd - 1 of row y from the untouched ones and the trimap,
// as the pixel rule leaves them: tinted where marked, untouched where unknown.
void ShowTrimapSpan(const Canvas& canvas, int y, int xBegin, int xEnd);

// Real to 32-bit integer, halves to even, saturating at the ends of the range.
int RoundToInt(double v);

} // namespace velorin::editor
