// SPDX-License-Identifier: MIT
#include "editor/brush.h"

#include "image/rounding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace velorin::editor {

namespace {

// Tints by table: the halves of v and of v + 255 for every byte v.
constexpr std::array<std::uint8_t, 256> MakeHalves(int add) {
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        table[static_cast<std::size_t>(v)] = Half(v + add);
    }
    return table;
}

constexpr auto kHalf = MakeHalves(0);
constexpr auto kHalfUp = MakeHalves(255);

std::size_t Offset(int y, int stride, int xBytes) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
           static_cast<std::size_t>(xBytes);
}

// One rule for a whole span, chosen once: `mark` is the trimap value painted, the tables give
// blue, green and red from the untouched bytes.
template <bool Erase>
void RuleSpan(const Canvas& c, int y, int xBegin, int xEnd, std::uint8_t mark,
              const std::array<std::uint8_t, 256>& blue, const std::array<std::uint8_t, 256>& green,
              const std::array<std::uint8_t, 256>& red) {
    std::size_t o = Offset(y, c.ImageStride, 3 * xBegin);
    std::size_t p = Offset(y, c.PristineStride, 3 * xBegin);
    std::size_t t = Offset(y, c.TrimapStride, xBegin);
    for (int x = xBegin; x < xEnd; ++x, o += 3, p += 3, ++t) {
        const std::uint8_t b0 = c.Pristine[p];
        const std::uint8_t g0 = c.Pristine[p + 1];
        const std::uint8_t r0 = c.Pristine[p + 2];
        if constexpr (Erase) {
            if (c.Trimap[t] != mark) {
                continue;
            }
            c.Image[o] = b0;
            c.Image[o + 1] = g0;
            c.Image[o + 2] = r0;
            c.Trimap[t] = kTrimapUnknown;
        } else {
            if (c.Trimap[t] == mark) {
                continue;
            }
            c.Image[o] = blue[b0];
            c.Image[o + 1] = green[g0];
            c.Image[o + 2] = red[r0];
            c.Trimap[t] = mark;
        }
    }
}

// Largest d >= 0 with d * d <= v, for 0 <= v < 2^62.
std::int64_t IntegerSqrt(std::int64_t v) {
    auto d = static_cast<std::int64_t>(std::sqrt(static_cast<double>(v)));
    while (d > 0 && d * d > v) {
        --d;
    }
    while ((d + 1) * (d + 1) <= v) {
        ++d;
    }
    return d;
}

// First pixel whose centre x + 0.5 lies at or right of the real edge position e, clamped to
// 0 .. width so that edges far outside the picture convert safely.
int FirstCentreAtOrAfter(double e, int width) {
    const double first = std::ceil(e - 0.5);
    if (!(first > 0.0)) {
        return 0;
    }
    if (first >= static_cast<double>(width)) {
        return width;
    }
    return static_cast<int>(first);
}

} // namespace

int RoundToInt(double v) {
    constexpr double kMin = std::numeric_limits<int>::min();
    constexpr double kMax = std::numeric_limits<int>::max();
    const double r = std::nearbyint(v);
    if (!(r > kMin)) {
        return std::numeric_limits<int>::min();
    }
    if (r >= kMax) {
        return std::numeric_limits<int>::max();
    }
    return RoundHalfEven(r);
}

void PaintSpan(const Canvas& canvas, Pen pen, int y, int xBegin, int xEnd) {
    if (xBegin >= xEnd) {
        return;
    }
    if (pen.Button == 1) {
        if (pen.Erase) {
            RuleSpan<true>(canvas, y, xBegin, xEnd, kTrimapForeground, kHalf, kHalf, kHalfUp);
        } else {
            RuleSpan<false>(canvas, y, xBegin, xEnd, kTrimapForeground, kHalf, kHalf, kHalfUp);
        }
    } else if (pen.Button == 2) {
        if (pen.Erase) {
            RuleSpan<true>(canvas, y, xBegin, xEnd, kTrimapBackground, kHalfUp, kHalf, kHalf);
        } else {
            RuleSpan<false>(canvas, y, xBegin, xEnd, kTrimapBackground, kHalfUp, kHalf, kHalf);
        }
    }
}

void PaintDisc(const Canvas& canvas, Pen pen, std::int64_t cx, std::int64_t cy,
               std::int64_t radius) {
    // The clamped bounding box; a negative radius or a far centre leaves it empty.
    const std::int64_t w = canvas.Width;
    const std::int64_t h = canvas.Height;
    const std::int64_t left = cx - radius < 0 ? 0 : cx - radius;
    const std::int64_t top = cy - radius < 0 ? 0 : cy - radius;
    const std::int64_t right = cx + radius >= w ? w - 1 : cx + radius;
    const std::int64_t bottom = cy + radius >= h ? h - 1 : cy + radius;
    if (left > right || top > bottom) {
        return;
    }
    const std::int64_t r2 = radius * radius;
    for (std::int64_t y = top; y <= bottom; ++y) {
        // Per row, the columns with (cx - x)^2 <= r^2 - (cy - y)^2: the squared-distance set.
        const std::int64_t dy = cy - y;
        const std::int64_t rest = r2 - dy * dy;
        if (rest < 0) {
            continue;
        }
        const std::int64_t d = IntegerSqrt(rest);
        const std::int64_t x0 = std::max(left, cx - d);
        const std::int64_t x1 = std::min(right, cx + d);
        if (x0 <= x1) {
            PaintSpan(canvas, pen, static_cast<int>(y), static_cast<int>(x0),
                      static_cast<int>(x1 + 1));
        }
    }
}

BandPolygon BandVertices(int x1, int y1, int x2, int y2, int radius) {
    const double dx = static_cast<double>(x2) - static_cast<double>(x1);
    const double dy = static_cast<double>(y1) - static_cast<double>(y2);
    const double theta = dx == 0.0 ? 3.1415926 / 2 : std::atan(dy / dx);
    const double s = radius * std::sin(theta);
    const double c = radius * std::cos(theta);
    const Vertex p0{RoundToInt(x1 + s), RoundToInt(y1 + c)};
    return {p0, Vertex{RoundToInt(x1 - s), RoundToInt(y1 - c)},
            Vertex{RoundToInt(x2 - s), RoundToInt(y2 - c)},
            Vertex{RoundToInt(x2 + s), RoundToInt(y2 + c)}, p0};
}

void ScanPolygon(std::span<const Vertex> polygon, int width, int height,
                 const std::function<void(int y, int xBegin, int xEnd)>& span) {
    if (polygon.size() < 3 || width <= 0 || height <= 0) {
        return;
    }
    const auto [lowest, highest] = std::minmax_element(
        polygon.begin(), polygon.end(), [](const Vertex& a, const Vertex& b) { return a.y < b.y; });
    // Integer vertices: centre y + 0.5 lies strictly between lowest and highest exactly for
    // these rows, and never on a vertex, so no edge end needs a tie rule.
    const int top = std::max(0, lowest->y);
    const int bottom = static_cast<int>(std::min<std::int64_t>(height, highest->y));

    struct Crossing {
        double x;
        int winding;
    };

    std::vector<Crossing> crossings;
    crossings.reserve(polygon.size());
    for (int y = top; y < bottom; ++y) {
        const double yc = y + 0.5;
        crossings.clear();
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const Vertex a = polygon[i];
            const Vertex b = polygon[(i + 1) % polygon.size()];
            if (!(std::min(a.y, b.y) < yc && yc < std::max(a.y, b.y))) {
                continue;
            }
            // Multiply before dividing: a crossing on a pixel centre then comes out exact.
            const double x = a.x + (yc - a.y) * (static_cast<double>(b.x) - a.x) /
                                       (static_cast<double>(b.y) - a.y);
            crossings.push_back({x, b.y > a.y ? 1 : -1});
        }
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        int winding = 0;
        double start = 0;
        for (const Crossing& k : crossings) {
            const int before = winding;
            winding += k.winding;
            if (before == 0 && winding != 0) {
                start = k.x;
            } else if (before != 0 && winding == 0) {
                const int xBegin = FirstCentreAtOrAfter(start, width);
                const int xEnd = FirstCentreAtOrAfter(k.x, width);
                if (xBegin < xEnd) {
                    span(y, xBegin, xEnd);
                }
            }
        }
    }
}

void PaintBand(const Canvas& canvas, Pen pen, const BandPolygon& polygon) {
    ScanPolygon(polygon, canvas.Width, canvas.Height,
                [&](int y, int xBegin, int xEnd) { PaintSpan(canvas, pen, y, xBegin, xEnd); });
}

} // namespace velorin::editor
