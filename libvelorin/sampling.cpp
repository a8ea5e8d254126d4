// SPDX-License-Identifier: MIT
#include "libvelorin/sampling.h"

#include "libvelorin/dispatch.h"
#include "libvelorin/distance.h"
#include "libvelorin/parallel.h"
#include "libvelorin/ray_sampler.h"
#include "libvelorin/squarings.h"
#include "libvelorin/unmix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace velorin::lib {

// The refinement walks the pair planes through raw pointers within their padding.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
namespace {

constexpr int kRefine = SamplingSettings::kRefine;
// Grid rows and columns of padding around the pairs: a window reaches kRefine pixels, that is
// (kRefine + 1) / 2 grid cells.
constexpr int kGridPad = (kRefine + 1) / 2;
constexpr int kBestPairs = SamplingSettings::kBestPairs;
constexpr float kResidualScale = SamplingSettings::kResidualScale;
constexpr float kSpreadScale = SamplingSettings::kSpreadScale;
constexpr float kSeparationScale = SamplingSettings::kSeparationScale;
// Pixels per thread of the rays and the refinement: a pixel's rays and its window of pairs
// cost many times a plain pass's pixel.
constexpr std::size_t kSamplePixelsPerThread = 1024;

// The pairs of the grid pixels (x and y even, region coordinates), field by field: pixel (x, y)
// in column x / 2 of row y / 2. Cells without a pair, the padding included, hold a NaN
// inverse: every residual computed with it is NaN and loses every comparison, so windows need
// no bounds checks and no validity test.
class GridPairs {
public:
    enum Field : std::size_t { kF0, kF1, kF2, kB0, kB1, kB2, kInverse, kDistance, kFields };

    static constexpr int kLeft = kGridPad; // columns before column 0
    // Columns after a row's last: a window's 8-lane loads reach kGridPad + 7 past it.
    static constexpr int kRight = 16;

    // Every cell is written once: the rows of padding above and below here, each grid row with
    // its padding (ClearPadding, Set or Clear) by the thread that fills it, so that memory is
    // not cleared first by one thread.
    GridPairs(int width, int height)
        : m_Stride((width + 1) / 2 + kLeft + kRight), m_Columns((width + 1) / 2),
          m_Plane(static_cast<std::size_t>(m_Stride) *
                  static_cast<std::size_t>((height + 1) / 2 + 2 * kGridPad)),
          m_Data(std::make_unique_for_overwrite<float[]>(m_Plane * kFields)) {
        const int rows = (height + 1) / 2;
        ClearCells(0, Cell(-kLeft, 0));
        ClearCells(Cell(-kLeft, rows), static_cast<std::ptrdiff_t>(m_Plane));
    }

    // The padding on both sides of the grid row of pixel row y.
    void ClearPadding(int y) {
        const int row = y >> 1;
        ClearCells(Cell(-kLeft, row), Cell(0, row));
        ClearCells(Cell(m_Columns, row), Cell(-kLeft, row + 1));
    }

    // Cell of grid column `column` in grid row `row` (either up to kGridPad outside the grid).
    std::ptrdiff_t Cell(int column, int row) const {
        return static_cast<std::ptrdiff_t>(row + kGridPad) * m_Stride + column + kLeft;
    }

    const float* Field(Field field) const { return m_Data.get() + field * m_Plane; }

    void Set(int x, int y, const ColourPair& p) {
        const auto at = static_cast<std::size_t>(Cell(x >> 1, y >> 1));
        float separation = kSeparationFloor;
        for (std::size_t k = 0; k < 3; ++k) {
            m_Data[(kF0 + k) * m_Plane + at] = p.f[k];
            m_Data[(kB0 + k) * m_Plane + at] = p.b[k];
            separation += Square(p.f[k] - p.b[k]);
        }
        m_Data[kInverse * m_Plane + at] = 1.0f / separation;
        m_Data[kDistance * m_Plane + at] = p.distance;
    }

    // Grid pixel (x, y) without a pair.
    void Clear(int x, int y) { ClearCell(static_cast<std::size_t>(Cell(x >> 1, y >> 1))); }

    ColourPair Get(std::ptrdiff_t cell) const {
        ColourPair p{};
        const auto at = static_cast<std::size_t>(cell);
        for (std::size_t k = 0; k < 3; ++k) {
            p.f[k] = m_Data[(kF0 + k) * m_Plane + at];
            p.b[k] = m_Data[(kB0 + k) * m_Plane + at];
        }
        p.distance = m_Data[kDistance * m_Plane + at];
        return p;
    }

private:
    void ClearCells(std::ptrdiff_t first, std::ptrdiff_t last) {
        for (std::ptrdiff_t at = first; at < last; ++at) {
            ClearCell(static_cast<std::size_t>(at));
        }
    }

    void ClearCell(std::size_t at) {
        for (std::size_t field = 0; field < kFields; ++field) {
            m_Data[field * m_Plane + at] = 0.0f;
        }
        m_Data[kInverse * m_Plane + at] = std::numeric_limits<float>::quiet_NaN();
    }

    int m_Stride;
    int m_Columns;
    std::size_t m_Plane;
    std::unique_ptr<float[]> m_Data; // NOLINT(cppcoreguidelines-avoid-c-arrays): see above
};

using Floats = float __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));
constexpr int kLanes = 8;
static_assert(GridPairs::kRight >= kGridPad + kLanes - 1);

__attribute__((always_inline)) inline Floats Load(const float* p) {
    Floats v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// One blend instruction where the processor has it.
__attribute__((always_inline)) inline Floats Select(Ints mask, Floats a, Floats b) {
    return mask ? a : b;
}

__attribute__((always_inline)) inline Ints Select(Ints mask, Ints a, Ints b) {
    return mask ? a : b;
}

// a clamped to [0, 1], a NaN kept. The wide build takes min(1, a), then max(0, .): in this
// operand order they are the two selects exactly (both return the second operand on a NaN or
// a tie), one instruction each. In assembly, as the intrinsics cannot be inlined through the
// shared body.
template <bool kWide> __attribute__((always_inline)) inline Floats Clamp(Floats a) {
    const Floats zero{};
    const Floats one = zero + 1.0f;
#if VELORIN_WIDE_KERNELS
    if constexpr (kWide) {
        Floats t;
        asm("vminps %2, %1, %0" : "=x"(t) : "x"(one), "xm"(a));
        Floats r;
        asm("vmaxps %2, %1, %0" : "=x"(r) : "x"(zero), "x"(t));
        return r;
    }
#endif
    return Select(a < zero, zero, Select(one < a, one, a));
}

// Alpha of the pairs (f, b) for colours c, lane by lane, as the ranking computes it: the
// projection onto f - b scaled by the stored inverse of the pair's separation, clamped.
template <bool kWide>
__attribute__((always_inline)) inline Floats RankAlpha(const Floats (&c)[3], const Floats (&bb)[3],
                                                       const Floats (&d)[3], Floats inverse) {
    Floats num = (c[0] - bb[0]) * d[0];
    num += (c[1] - bb[1]) * d[1];
    num += (c[2] - bb[2]) * d[2];
    return Clamp<kWide>(num * inverse);
}

// Region row ry, the 8 pixels rx = s + 2j: each keeps its kBestPairs grid pairs of lowest
// residual (raster order, ties to the earlier), their residuals and cells.
struct Best {
    Floats residual[kBestPairs];
    Ints cell[kBestPairs];
};

// The window's grid columns: kColumns of them from `first` (5 for even s, 6 for odd).
template <bool kWide, int kColumns>
__attribute__((always_inline)) inline Best RankLanes(const GridPairs& grid, const Floats (&c)[3],
                                                     int first, int ry) {
    Best best{};
    const auto none = Floats{} + std::numeric_limits<float>::infinity();
    for (int i = 0; i < kBestPairs; ++i) {
        best.residual[i] = none;
    }
    const float* f0 = grid.Field(GridPairs::kF0);
    const float* f1 = grid.Field(GridPairs::kF1);
    const float* f2 = grid.Field(GridPairs::kF2);
    const float* b0 = grid.Field(GridPairs::kB0);
    const float* b1 = grid.Field(GridPairs::kB1);
    const float* b2 = grid.Field(GridPairs::kB2);
    const float* inv = grid.Field(GridPairs::kInverse);
    const Ints lane = {0, 1, 2, 3, 4, 5, 6, 7};
    // The grid pixels of the window in raster order: even rows and columns only.
    const int dy0 = -kRefine + ((ry - kRefine) & 1);
    for (int dy = dy0; dy <= kRefine; dy += 2) {
        const std::ptrdiff_t row = grid.Cell(first, (ry + dy) >> 1);
        Ints cell = lane + static_cast<std::int32_t>(row);
#pragma GCC unroll 6
        for (int column = 0; column < kColumns; ++column) {
            const std::ptrdiff_t at = row + column;
            const Floats bb[3] = {Load(b0 + at), Load(b1 + at), Load(b2 + at)};
            const Floats d[3] = {Load(f0 + at) - bb[0], Load(f1 + at) - bb[1],
                                 Load(f2 + at) - bb[2]};
            const Floats a = RankAlpha<kWide>(c, bb, d, Load(inv + at));
            // Squares are never -0, so the sum needs no +0 to start from.
            Floats r = (c[0] - bb[0] - a * d[0]) * (c[0] - bb[0] - a * d[0]);
            for (int k = 1; k < 3; ++k) {
                const Floats e = c[k] - bb[k] - a * d[k];
                r += e * e;
            }
            const Ints in0 = r < best.residual[0];
            const Ints in1 = r < best.residual[1];
            const Ints in2 = r < best.residual[2];
            best.residual[2] = Select(in1, best.residual[1], Select(in2, r, best.residual[2]));
            best.cell[2] = Select(in1, best.cell[1], Select(in2, cell, best.cell[2]));
            best.residual[1] = Select(in0, best.residual[0], Select(in1, r, best.residual[1]));
            best.cell[1] = Select(in0, best.cell[0], Select(in1, cell, best.cell[1]));
            best.residual[0] = Select(in0, r, best.residual[0]);
            best.cell[0] = Select(in0, cell, best.cell[0]);
            cell += 1;
        }
    }
    return best;
}

// The pairs that 8 pixels conclude from, field by field: pair i of lane j counts where
// used[i][j] is set, the first `count` of each lane's.
struct Chosen {
    float field[kBestPairs][GridPairs::kFields][kLanes];
    std::int32_t used[kBestPairs][kLanes];
    float count[kLanes]; // 1 in lanes without pairs, which are not written
};

// Of 8 pixels: the alpha prior, and the exponents of the confidence's factors for the fit
// (residual and the pairs' spread about the prior), the nearness and the separation of F and B.
struct Concluded {
    Floats alpha;
    Floats fit;
    Floats near;
    Floats separation;
};

// Alpha prior of 8 pixels of colours c from the mean of their chosen pairs, given the alpha
// each pair gives alone, lane by lane. Pairs that do
// not count add +0, which leaves the sums of non-negative terms as they are.
__attribute__((always_inline)) inline Concluded ConcludeLanes(const Floats (&c)[3], const Chosen& p,
                                                              const Floats (&alphas)[kBestPairs]) {
    const Floats zero{};
    const Floats n = Load(p.count);
    Floats f[3] = {zero, zero, zero};
    Floats b[3] = {zero, zero, zero};
    Floats distance = zero;
    Ints used[kBestPairs];
    for (int i = 0; i < kBestPairs; ++i) {
        std::memcpy(&used[i], p.used[i], sizeof(used[i]));
        distance += Select(used[i], Load(p.field[i][GridPairs::kDistance]) / n, zero);
        for (std::size_t k = 0; k < 3; ++k) {
            f[k] += Select(used[i], Load(p.field[i][GridPairs::kF0 + k]) / n, zero);
            b[k] += Select(used[i], Load(p.field[i][GridPairs::kB0 + k]) / n, zero);
        }
    }
    Floats residual;
    const Floats alpha = Unmix(c, f, b, residual);
    Floats separation = zero;
    for (int k = 0; k < 3; ++k) {
        separation += (f[k] - b[k]) * (f[k] - b[k]);
    }
    Floats spread = zero;
    for (int i = 0; i < kBestPairs; ++i) {
        const Floats e = alphas[i] - alpha;
        spread += Select(used[i], e * e, zero);
    }
    spread /= n;
    const Floats scaled = distance * RaySettings::kDistanceScale;
    return {alpha, -(spread * kSpreadScale + residual * kResidualScale), -(scaled * scaled),
            -separation * kSeparationScale};
}

// Everything the refinement of one row needs.
struct RefineContext {
    const Input& input;
    Region region;
    const Plane<Label>& labels;
    const GridPairs& grid;
    const RaySampler& sampler;
    Plane<float>& alphaHat;
    Plane<float>& confidence;
    Plane<float>& nearness;
};

template <bool kWide>
__attribute__((always_inline)) inline void RefineRowBody(const RefineContext& ctx, int ry) {
    const int w = ctx.region.width;
    // The row's labels through a pointer and the input as a local copy, both taken once: the
    // planes' and the input's fields would be read again for every pixel, as the stores below
    // might change them for all the compiler knows.
    const Label* labelRow = &ctx.labels(0, ry);
    const Input input = ctx.input;
    const int left = ctx.region.x0;
    const int y = ctx.region.y0 + ry;
    float* alphaRow = &ctx.alphaHat(0, ry);
    float* confidenceRow = &ctx.confidence(0, ry);
    float* nearnessRow = &ctx.nearness(0, ry);
    for (int x0 = 0; x0 < w; x0 += 2 * kLanes) {
        // The block's 16 pixels, even columns in lanes of parity 0, odd ones in parity 1.
        bool anyOf[2] = {};
        bool unknownOf[2][kLanes] = {};
        float colourOf[2][3][kLanes] = {};
        const int n = std::min(2 * kLanes, w - x0);
        for (int i = 0; i < n; ++i) {
            const int rx = x0 + i;
            if (labelRow[rx] == kUnknown) {
                const int parity = i & 1;
                const int j = i >> 1;
                unknownOf[parity][j] = true;
                float c[3];
                input.Colour(left + rx, y, c);
                for (int k = 0; k < 3; ++k) {
                    colourOf[parity][k][j] = c[k];
                }
                anyOf[parity] = true;
            }
        }
        for (int parity = 0; parity < 2; ++parity) {
            const int s = x0 + parity;
            if (!anyOf[parity]) {
                continue;
            }
            const bool(&unknown)[kLanes] = unknownOf[parity];
            const float(&colour)[3][kLanes] = colourOf[parity];
            Floats c[3];
            for (int k = 0; k < 3; ++k) {
                c[k] = Load(colour[k]);
            }
            // The first grid column of the window: that of s - 4 for even s, s - 5 for odd.
            const int first = (s - kRefine + 1) >> 1;
            const Best best = parity == 0 ? RankLanes<kWide, kRefine>(ctx.grid, c, first, ry)
                                          : RankLanes<kWide, kRefine + 1>(ctx.grid, c, first, ry);
            // The chosen pairs of every lane, whether it counts or not: cells that were never
            // chosen are 0, a cell of the padding.
            Chosen chosen; // NOLINT(cppcoreguidelines-pro-type-member-init): all written here
            const Floats none = Floats{} + std::numeric_limits<float>::infinity();
            Ints count{};
            for (int i = 0; i < kBestPairs; ++i) {
                const Ints used = best.residual[i] < none;
                std::memcpy(chosen.used[i], &used, sizeof(used));
                count -= used;
                for (std::size_t field = 0; field < GridPairs::kFields; ++field) {
                    const float* plane = ctx.grid.Field(static_cast<enum GridPairs::Field>(field));
                    for (int j = 0; j < kLanes; ++j) {
                        chosen.field[i][field][j] = plane[best.cell[i][j]];
                    }
                }
            }
            float own[kLanes] = {}; // alpha of a lane's own pair, where it cast its own rays
            std::int32_t owned[kLanes] = {};
            for (int j = 0; j < kLanes; ++j) {
                const int rx = s + 2 * j;
                // A pixel off the grid with no usable grid pair near it casts its own rays.
                ColourPair pair{};
                if (unknown[j] && count[j] == 0 && ((rx | ry) & 1) != 0 &&
                    ctx.sampler.Gather(ctx.region.x0 + rx, ctx.region.y0 + ry, pair)) {
                    const float cj[3] = {colour[0][j], colour[1][j], colour[2][j]};
                    float residual = 0.0f;
                    own[j] = Unmix(cj, pair.f, pair.b, residual);
                    owned[j] = -1;
                    for (std::size_t k = 0; k < 3; ++k) {
                        chosen.field[0][GridPairs::kF0 + k][j] = pair.f[k];
                        chosen.field[0][GridPairs::kB0 + k][j] = pair.b[k];
                    }
                    chosen.field[0][GridPairs::kDistance][j] = pair.distance;
                    chosen.used[0][j] = -1;
                    count[j] = 1;
                }
                chosen.count[j] = count[j] > 0 ? static_cast<float>(count[j]) : 1.0f;
            }
            // Each pair's own alpha as the ranking found it (recomputed, the same operations).
            Floats alphas[kBestPairs];
            for (int i = 0; i < kBestPairs; ++i) {
                const auto* field = chosen.field[i];
                const Floats bb[3] = {Load(field[GridPairs::kB0]), Load(field[GridPairs::kB1]),
                                      Load(field[GridPairs::kB2])};
                const Floats d[3] = {Load(field[GridPairs::kF0]) - bb[0],
                                     Load(field[GridPairs::kF1]) - bb[1],
                                     Load(field[GridPairs::kF2]) - bb[2]};
                alphas[i] = RankAlpha<kWide>(c, bb, d, Load(field[GridPairs::kInverse]));
            }
            Ints ownMask;
            std::memcpy(&ownMask, owned, sizeof(ownMask));
            alphas[0] = Select(ownMask, Load(own), alphas[0]);
            const Concluded con = ConcludeLanes(c, chosen, alphas);
            for (std::size_t j = 0; j < kLanes; ++j) {
                if (!unknown[j] || count[j] == 0) {
                    continue;
                }
                const auto rx = static_cast<std::size_t>(s) + 2 * j;
                const float nearness = std::exp(con.near[j]);
                alphaRow[rx] = con.alpha[j];
                confidenceRow[rx] =
                    std::exp(con.fit[j]) * nearness * (1.0f - std::exp(con.separation[j]));
                nearnessRow[rx] = nearness;
            }
        }
    }
}

// Wide, in 8-lane registers; the lanes do the same operations, so the same bits.
struct RefineRow {
    template <bool kWide> VELORIN_KERNEL_RUN void Run(const RefineContext& ctx, int ry) {
        RefineRowBody<kWide>(ctx, ry);
    }
};

// Row ry of the refinement's planes, border columns included, as no pair leaves it.
void ClearRow(Plane<float>& alphaHat, Plane<float>& confidence, Plane<float>& nearness, int ry) {
    const auto row = [&](Plane<float>& plane) {
        return plane.Cells().subspan(static_cast<std::size_t>(plane.Index(-kPad, ry)),
                                     static_cast<std::size_t>(plane.Stride()));
    };
    std::ranges::fill(row(alphaHat), 0.5f);
    std::ranges::fill(row(confidence), 0.0f);
    std::ranges::fill(row(nearness), 0.0f);
}

} // namespace

void SampleColours(const Input& input, Region region, const Plane<Label>& labels, int rays,
                   Plane<float>& alphaHat, Plane<float>& confidence, Plane<float>& nearness) {
    if (std::clamp(rays, 0, kMaxRays) == 0) {
        alphaHat.Reset(region.width, region.height, 0.5f);
        confidence.Reset(region.width, region.height, 0.0f);
        nearness.Reset(region.width, region.height, 0.0f);
        return;
    }
    // The refinement sets each row of the planes to these before it writes the row's pixels,
    // and the border rows are set here.
    alphaHat.Allocate(region.width, region.height);
    confidence.Allocate(region.width, region.height);
    nearness.Allocate(region.width, region.height);
    for (int pad = 1; pad <= kPad; ++pad) {
        for (const int ry : {-pad, region.height - 1 + pad}) {
            ClearRow(alphaHat, confidence, nearness, ry);
        }
    }
    const RaySampler sampler(input, region, labels, rays);
    GridPairs grid(region.width, region.height);
    const int team =
        Team(static_cast<std::size_t>(region.width) * static_cast<std::size_t>(region.height),
             kSamplePixelsPerThread);
#pragma omp parallel for schedule(dynamic, 4) num_threads(team)
    for (int ry = 0; ry < region.height; ry += 2) {
        grid.ClearPadding(ry);
        // The row's unknown grid pixels, a batch at a time.
        // NOLINTBEGIN(cppcoreguidelines-pro-type-member-init): written before they are read
        std::array<int, RaySampler::kBatch> xs;
        std::array<ColourPair, RaySampler::kBatch> pairs;
        std::array<bool, RaySampler::kBatch> found;
        // NOLINTEND(cppcoreguidelines-pro-type-member-init)
        const auto batch = static_cast<std::size_t>(sampler.Batch());
        std::size_t n = 0;
        const auto flush = [&] {
            sampler.GatherRow(std::span(xs).first(n), region.y0 + ry, pairs, found);
            for (std::size_t i = 0; i < n; ++i) {
                const int rx = xs[i] - region.x0;
                if (found[i]) {
                    grid.Set(rx, ry, pairs[i]);
                } else {
                    grid.Clear(rx, ry);
                }
            }
            n = 0;
        };
        for (int rx = 0; rx < region.width; rx += 2) {
            if (labels(rx, ry) != kUnknown) {
                grid.Clear(rx, ry);
                continue;
            }
            xs[n++] = region.x0 + rx;
            if (n == batch) {
                flush();
            }
        }
        flush();
    }
    const RefineContext ctx{input, region, labels, grid, sampler, alphaHat, confidence, nearness};
    const bool wide = UseAvx2();
#pragma omp parallel for schedule(dynamic, 4) num_threads(team)
    for (int ry = 0; ry < region.height; ++ry) {
        ClearRow(alphaHat, confidence, nearness, ry);
        Dispatch<RefineRow>(wide, ctx, ry);
    }
}

// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

} // namespace velorin::lib
