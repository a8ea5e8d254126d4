// SPDX-License-Identifier: MIT
#include "editor/brush.h"

#include "image/rounding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <vector>

namespace velorin::editor {

namespace {

// Tints by table: the halves of v and of v + 255 for every byte v.
constexpr std::array<std::uint8_t, 256> MakeHalves(int add) {
    // Exact halves go to the even neighbour: with add 0, v = 3 gives 2 and v = 1 gives 0. With add
    // 255, v = 0 gives 128 and v = 255 gives 255, so the result still fits a byte.
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        table[static_cast<std::size_t>(v)] = Half(v + add);
    }
    return table;
}

constexpr auto kHalf = MakeHalves(0);
constexpr auto kHalfUp = MakeHalves(255);

// y and stride are widened before multiplying, so a large buffer does not overflow int. The last
// argument is in bytes: colour rows pass 3 * x, trimap rows x.
std::size_t Offset(int y, int stride, int xBytes) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
           static_cast<std::size_t>(xBytes);
}

// One rule for a whole span, chosen once: `mark` is the trimap value painted, the tables give
// blue, green and red from the untouched bytes.
// NOLINTBEGIN(bugprone-easily-swappable-parameters): span ends and channel tables in order
template <bool Erase>
void RuleSpan(const Canvas& c, int y, int xBegin, int xEnd, std::uint8_t mark,
              const std::array<std::uint8_t, 256>& blue, const std::array<std::uint8_t, 256>& green,
              const std::array<std::uint8_t, 256>& red) {
    // NOLINTEND(bugprone-easily-swappable-parameters)
    std::size_t o = Offset(y, c.ImageStride, 3 * xBegin);
    std::size_t p = Offset(y, c.PristineStride, 3 * xBegin);
    std::size_t t = Offset(y, c.TrimapStride, xBegin);
    for (int x = xBegin; x < xEnd; ++x, o += 3, p += 3, ++t) {
        // Colours are read from the untouched picture, not from Image, so switching a pixel's mark
        // cannot pile one tint on another.
        const std::uint8_t b0 = c.Pristine[p];
        const std::uint8_t g0 = c.Pristine[p + 1];
        const std::uint8_t r0 = c.Pristine[p + 2];
        // Erasing undoes just this pen's mark; a pixel with the other mark keeps both its mark and
        // its tint.
        if constexpr (Erase) {
            if (c.Trimap[t] != mark) {
                continue;
            }
            c.Image[o] = b0;
            c.Image[o + 1] = g0;
            c.Image[o + 2] = r0;
            c.Trimap[t] = kTrimapUnknown;
        } else {
            // A pixel that has the mark is taken to have its tint too, so Image and Trimap must be
            // kept in step by whoever writes them.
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
    // The double is a first guess: a large v may be rounded on conversion, so the root can land
    // off to either side and the loops settle it in integers. For v = 24 the guess is 4, and 5 * 5
    // > 24 keeps it.
    auto d = static_cast<std::int64_t>(std::sqrt(static_cast<double>(v)));
    while (d > 0 && d * d > v) {
        --d;
    }
    while ((d + 1) * (d + 1) <= v) {
        ++d;
    }
    return d;
}

// Where an edge meets a row, exactly: Whole + Num / Den with 0 <= Num < Den.
struct EdgePoint {
    std::int64_t Whole;
    std::uint64_t Num;
    std::uint64_t Den;

    // Whole is the floor for negative positions too, since Num is not negative: -7/3 is held as -3
    // + 2/3, with Floor -3 and Ceil -2.
    std::int64_t Floor() const { return Whole; }

    std::int64_t Ceil() const { return Whole + (Num != 0 ? 1 : 0); }

    // Cross-multiplying compares the fractions exactly, where doubles might tie: 1/3 against 2/5
    // becomes 1 * 5 < 2 * 3.
    bool operator<(const EdgePoint& o) const {
        // Num < Den < 2^32, so the cross products fit in 64 bits.
        return Whole != o.Whole ? Whole < o.Whole : Num * o.Den < o.Num * Den;
    }
};

// A non-horizontal edge from lo to hi (lo.y < hi.y) as the scan walks it: its run across,
// dx = Step * Den + Rest with 0 <= Rest < Den. With 32-bit vertices every difference stays
// below 2^32, so nothing below overflows.
struct SlopedEdge {
    // Lo is the end with the smaller y whichever way the edge was given; Winding keeps the
    // direction this swap loses. Den is computed from Lo and Hi, so they must stay declared before
    // it.
    Vertex Lo, Hi;
    std::int64_t Step;
    std::uint64_t Rest, Den;
    int Winding; // +1 running down, -1 up

    SlopedEdge(Vertex a, Vertex b)
        : Lo(b.y > a.y ? a : b), Hi(b.y > a.y ? b : a), Step(0), Rest(0),
          Den(static_cast<std::uint64_t>(static_cast<std::int64_t>(Hi.y) - Lo.y)),
          Winding(b.y > a.y ? 1 : -1) {
        const auto den = static_cast<std::int64_t>(Den);
        const std::int64_t dx = static_cast<std::int64_t>(Hi.x) - Lo.x;
        Step = dx / den;
        std::int64_t rest = dx % den;
        // Division truncates toward zero, so a leftward run is moved down to the floor to keep
        // Rest in range: dx = -7 over Den = 3 gives -2 rest -1, then -3 rest 2.
        if (rest < 0) {
            --Step;
            rest += den;
        }
        Rest = static_cast<std::uint64_t>(rest);
    }

    // The edge's point on row y, Lo.y <= y <= Hi.y: Lo.x + t * dx / Den with t = y - Lo.y,
    // that is Lo.x + t * Step + t * Rest / Den.
    EdgePoint On(std::int64_t y) const {
        // On an edge from (0, 0) to (-7, 3), row 2 gives -6 from Step and 4/3 from Rest, so Whole
        // is -5 and Num 1: -14/3 exactly. Each row is worked out from Lo, so no error builds up
        // down the edge.
        const std::int64_t t = y - Lo.y;
        const std::uint64_t tr = static_cast<std::uint64_t>(t) * Rest;
        return {Lo.x + t * Step + static_cast<std::int64_t>(tr / Den), tr % Den, Den};
    }
};

} // namespace

int RoundToInt(double v) {
    constexpr double kMin = std::numeric_limits<int>::min();
    constexpr double kMax = std::numeric_limits<int>::max();
    const double r = std::nearbyint(v);
    // Written as a negation so that NaN, which fails every ordered comparison, returns the minimum
    // instead of reaching the conversion.
    if (!(r > kMin)) {
        return std::numeric_limits<int>::min();
    }
    if (r >= kMax) {
        return std::numeric_limits<int>::max();
    }
    return RoundHalfEven(r);
}

// Turns the pen into a mark and its tables. Foreground averages red with 255 and halves blue and
// green; background does the same with blue raised instead. RuleSpan does no clipping, so the
// caller must have clipped the span.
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

// Each row is reset to untouched colours and unknown before its runs are painted; without that,
// RuleSpan would skip pixels already holding the mark and leave their old colour. marks must not
// share memory with canvas.Trimap, whose row is overwritten before marks is read.
void ApplyMarks(const Canvas& canvas, std::span<const std::uint8_t> marks, int marksStride) {
    const auto rowBytes = 3 * static_cast<std::size_t>(std::max(canvas.Width, 0));
    for (int y = 0; y < canvas.Height; ++y) {
        const auto from = canvas.Pristine.subspan(Offset(y, canvas.PristineStride, 0), rowBytes);
        std::copy(from.begin(), from.end(),
                  canvas.Image.begin() +
                      static_cast<std::ptrdiff_t>(Offset(y, canvas.ImageStride, 0)));
        const auto row =
            marks.subspan(Offset(y, marksStride, 0), static_cast<std::size_t>(canvas.Width));
        std::fill_n(canvas.Trimap.begin() +
                        static_cast<std::ptrdiff_t>(Offset(y, canvas.TrimapStride, 0)),
                    canvas.Width, kTrimapUnknown);
        // Runs of one mark are painted as the brush paints a span.
        int x = 0;
        // For 255 255 127 0 this paints columns 0 and 1 as foreground, passes over the 127 and
        // paints column 3 as background. end starts at x + 1, so each pass moves on.
        while (x < canvas.Width) {
            const std::uint8_t v = row[static_cast<std::size_t>(x)];
            int end = x + 1;
            while (end < canvas.Width && row[static_cast<std::size_t>(end)] == v) {
                ++end;
            }
            if (v == kTrimapForeground || v == kTrimapBackground) {
                PaintSpan(canvas, Pen{v == kTrimapForeground ? 1 : 2, false}, y, x, end);
            }
            x = end;
        }
    }
}

// Works out each row's half-width instead of testing pixels one by one. With radius 2, the row
// next to the centre has 4 - 1 = 3 left, whose integer root is 1, so it covers three columns; the
// centre row covers five.
void DiscSpans(std::int64_t cx, std::int64_t cy, std::int64_t radius, int width, int height,
               const std::function<void(int y, int xBegin, int xEnd)>& span) {
    // The clamped bounding box; a negative radius or a far centre leaves it empty.
    const std::int64_t w = width;
    const std::int64_t h = height;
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
        // With the centre off to one side of the picture, the narrow outer rows may miss it while
        // the middle ones reach in, so a row can be empty even when the box is not.
        if (x0 <= x1) {
            span(static_cast<int>(y), static_cast<int>(x0), static_cast<int>(x1 + 1));
        }
    }
}

void PaintDisc(const Canvas& canvas, Pen pen, std::int64_t cx, std::int64_t cy,
               std::int64_t radius) {
    DiscSpans(cx, cy, radius, canvas.Width, canvas.Height,
              [&](int y, int xBegin, int xEnd) { PaintSpan(canvas, pen, y, xBegin, xEnd); });
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the two stroke points, then the radius
BandPolygon BandVertices(int x1, int y1, int x2, int y2, int radius) {
    // Widened to double before subtracting, so distant points do not overflow int. dy is flipped
    // because rows grow downward; this makes (s, c) perpendicular to the stroke.
    const double dx = static_cast<double>(x2) - static_cast<double>(x1);
    const double dy = static_cast<double>(y1) - static_cast<double>(y2);
    const double theta = dx == 0.0 ? 3.1415926 / 2 : std::atan(dy / dx);
    const double s = radius * std::sin(theta);
    const double c = radius * std::cos(theta);
    // The corners run round the outline: both sides of the first point, then both of the second.
    // From (0, 0) to (10, 0) with radius 2, s is 0 and c is 2, giving (0, 2), (0, -2), (10, -2),
    // (10, 2) and (0, 2) again.
    const Vertex p0{RoundToInt(x1 + s), RoundToInt(y1 + c)};
    return {p0, Vertex{RoundToInt(x1 - s), RoundToInt(y1 - c)},
            Vertex{RoundToInt(x2 - s), RoundToInt(y2 - c)},
            Vertex{RoundToInt(x2 + s), RoundToInt(y2 + c)}, p0};
}

// Each row gathers closed runs of columns from horizontal edges, from whole-number points on
// sloped edges and from the inside between crossings, then merges them into spans. Fewer than
// three vertices or an empty area gives no spans.
void ScanPolygon(std::span<const Vertex> polygon, int width, int height,
                 const std::function<void(int y, int xBegin, int xEnd)>& span) {
    if (polygon.size() < 3 || width <= 0 || height <= 0) {
        return;
    }
    const auto [lowest, highest] = std::minmax_element(
        polygon.begin(), polygon.end(), [](const Vertex& a, const Vertex& b) { return a.y < b.y; });
    const std::int64_t top = std::max(0, lowest->y);
    const std::int64_t bottom = std::min<std::int64_t>(height - 1, highest->y);

    struct Crossing {
        EdgePoint x;
        int winding;
    };

    struct Run {
        std::int64_t first, last; // closed
    };

    std::vector<SlopedEdge> sloped;
    std::vector<Vertex> level; // the ends of the horizontal edges on the scanned rows, in pairs
    std::vector<Crossing> crossings;
    std::vector<Run> runs;
    // A row adds at most one run per edge and one per pair of crossings, so these sizes suffice,
    // and clear() keeps the memory for the next row.
    sloped.reserve(polygon.size());
    crossings.reserve(polygon.size());
    runs.reserve(2 * polygon.size());
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Vertex a = polygon[i];
        // The wrap closes an open vertex list. If the last vertex already repeats the first, as in
        // a BandPolygon, it adds a level edge of zero length, which covers just that vertex.
        const Vertex b = polygon[(i + 1) % polygon.size()];
        if (a.y != b.y) {
            sloped.emplace_back(a, b);
        } else if (a.y >= top && a.y <= bottom) {
            level.push_back(a);
            level.push_back(b);
        }
    }
    for (std::int64_t y = top; y <= bottom; ++y) {
        crossings.clear();
        runs.clear();
        for (std::size_t i = 0; i < level.size(); i += 2) {
            if (level[i].y == y) { // a horizontal edge on the row lies wholly on the boundary
                runs.push_back(
                    {std::min(level[i].x, level[i + 1].x), std::max(level[i].x, level[i + 1].x)});
            }
        }
        for (const SlopedEdge& edge : sloped) {
            if (y < edge.Lo.y || y > edge.Hi.y) {
                continue;
            }
            const EdgePoint x = edge.On(y);
            // The Hi end gets its run here although the half-open test below gives it no crossing;
            // otherwise a polygon's bottom tip would be lost.
            if (x.Num == 0) {
                runs.push_back({x.Whole, x.Whole}); // a lattice point on the edge
            }
            if (y < edge.Hi.y) { // half open, so a vertex between two edges counts once
                crossings.push_back({x, edge.Winding});
            }
        }
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        // Summing from the left gives the winding number just past each crossing. Windings +1 +1
        // -1 -1 open an interval at the first crossing and close it at the fourth, so parts the
        // outline covers twice stay inside.
        int winding = 0;
        EdgePoint start{};
        for (const Crossing& k : crossings) {
            const int before = winding;
            winding += k.winding;
            if (before == 0 && winding != 0) {
                start = k.x;
            } else if (before != 0 && winding == 0) {
                // Both ends lie on edges, so the closed interval between them is covered.
                runs.push_back({start.Ceil(), k.x.Floor()});
            }
        }
        // Clip, then merge runs that overlap or touch into left-to-right spans.
        std::sort(runs.begin(), runs.end(),
                  [](const Run& a, const Run& b) { return a.first < b.first; });
        std::int64_t spanFirst = 0;
        std::int64_t spanLast = -2;
        for (const Run& run : runs) {
            const std::int64_t first = std::max<std::int64_t>(run.first, 0);
            const std::int64_t last = std::min<std::int64_t>(run.last, width - 1);
            // This also drops an interval holding no whole column: 2.3 to 2.7 was stored as 3 to
            // 2.
            if (first > last) {
                continue;
            }
            // Runs 2..4 and 5..7 touch, since 5 is not above 4 + 1, and come out as one span(y, 2,
            // 8). Had the second begun at 6, span(y, 2, 5) would be sent first.
            if (first > spanLast + 1) {
                if (spanLast >= spanFirst) {
                    span(static_cast<int>(y), static_cast<int>(spanFirst),
                         static_cast<int>(spanLast + 1));
                }
                spanFirst = first;
                spanLast = last;
            } else {
                spanLast = std::max(spanLast, last);
            }
        }
        if (spanLast >= spanFirst) {
            span(static_cast<int>(y), static_cast<int>(spanFirst), static_cast<int>(spanLast + 1));
        }
    }
}

void PaintBand(const Canvas& canvas, Pen pen, const BandPolygon& polygon) {
    ScanPolygon(polygon, canvas.Width, canvas.Height,
                [&](int y, int xBegin, int xEnd) { PaintSpan(canvas, pen, y, xBegin, xEnd); });
}

// The discs and the band overlap, which does no harm: a pixel reached again already has the mark,
// or has lost it when erasing, and RuleSpan skips it.
void PaintSegment(const Canvas& canvas, Pen pen, Vertex from, Vertex to, int radius) {
    SegmentSpans(from, to, radius, canvas.Width, canvas.Height,
                 [&](int y, int xBegin, int xEnd) { PaintSpan(canvas, pen, y, xBegin, xEnd); });
}

void SegmentSpans(Vertex from, Vertex to, int radius, int width, int height,
                  const std::function<void(int y, int xBegin, int xEnd)>& span) {
    DiscSpans(from.x, from.y, radius, width, height, span);
    DiscSpans(to.x, to.y, radius, width, height, span);
    // From (5, 5) to (7, 7) both differences are 2 and the discs stand alone; to (8, 5) one is 3
    // and the band is added.
    if (std::llabs(static_cast<long long>(from.x) - to.x) > 2 ||
        std::llabs(static_cast<long long>(from.y) - to.y) > 2) {
        ScanPolygon(BandVertices(from.x, from.y, to.x, to.y, radius), width, height, span);
    }
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): row, then span ends, as PaintSpan
void ShowTrimapSpan(const Canvas& canvas, int y, int xBegin, int xEnd) {
    // Recolours from the trimap without changing it. The tables chosen per mark must match those
    // in PaintSpan, or a refreshed pixel would differ from a painted one.
    std::size_t o = Offset(y, canvas.ImageStride, 3 * xBegin);
    std::size_t p = Offset(y, canvas.PristineStride, 3 * xBegin);
    std::size_t t = Offset(y, canvas.TrimapStride, xBegin);
    for (int x = xBegin; x < xEnd; ++x, o += 3, p += 3, ++t) {
        const std::uint8_t b0 = canvas.Pristine[p];
        const std::uint8_t g0 = canvas.Pristine[p + 1];
        const std::uint8_t r0 = canvas.Pristine[p + 2];
        switch (canvas.Trimap[t]) {
        case kTrimapForeground:
            canvas.Image[o] = kHalf[b0];
            canvas.Image[o + 1] = kHalf[g0];
            canvas.Image[o + 2] = kHalfUp[r0];
            break;
        case kTrimapBackground:
            canvas.Image[o] = kHalfUp[b0];
            canvas.Image[o + 1] = kHalf[g0];
            canvas.Image[o + 2] = kHalf[r0];
            break;
        default:
            canvas.Image[o] = b0;
            canvas.Image[o + 1] = g0;
            canvas.Image[o + 2] = r0;
        }
    }
}

} // namespace velorin::editor
