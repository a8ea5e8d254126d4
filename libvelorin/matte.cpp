// SPDX-License-Identifier: MIT
#include "libvelorin/matte.h"

#include "libvelorin/dispatch.h"
#include "libvelorin/expand_known.h"
#include "libvelorin/known_colours.h"
#include "libvelorin/parallel.h"
#include "libvelorin/sampling.h"
#include "libvelorin/solver.h"
#include "libvelorin/squarings.h"
#include "libvelorin/upsample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <omp.h>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velorin::lib {
namespace {

constexpr float kSampleWeight = MatteSettings::kSampleWeight;
constexpr float kBeyondWeight = MatteSettings::kBeyondWeight;
constexpr int kBeyondSquarings = MatteSettings::kBeyondSquarings;
constexpr float kFloorWeight = MatteSettings::kFloorWeight;

// The matte's row from a solved row: known pixels 0 or 255, unknown ones their alpha's byte.
__attribute__((always_inline)) inline void WriteSolvedBody(std::span<const Label> labels,
                                                           std::span<const float> alpha,
                                                           std::span<std::uint8_t> out) {
    for (std::size_t x = 0; x < out.size(); ++x) {
        const Label l = labels[x];
        const float a = l == kUnknown ? alpha[x] : (l == kForeground ? 1.0f : 0.0f);
        out[x] = MatteByte(a);
    }
}

// Wide, whose rounding instruction does the nearbyint inline rather than by a library call
// per pixel: the same bytes.
struct WriteSolved {
    template <bool kWide>
    VELORIN_KERNEL_RUN void Run(std::span<const Label> labels, std::span<const float> alpha,
                                std::span<std::uint8_t> out) {
        WriteSolvedBody(labels, alpha, out);
    }
};

// Row y of a plane's interior.
template <class T> std::span<T> Row(Plane<T>& plane, int y) {
    return plane.Cells().subspan(static_cast<std::size_t>(plane.Index(0, y)),
                                 static_cast<std::size_t>(plane.Width()));
}

template <class T> std::span<const T> Row(const Plane<T>& plane, int y) {
    return plane.Cells().subspan(static_cast<std::size_t>(plane.Index(0, y)),
                                 static_cast<std::size_t>(plane.Width()));
}

// Row y of the region's colours into the three planes, their borders on that row set to 0;
// the interior rows are returned.
std::array<std::span<const float>, 3> ColourRow(const Input& input, Region region, int y,
                                                std::array<Plane<float>, 3>& colour) {
    const auto w = static_cast<std::size_t>(region.width);
    const auto pixels =
        input.pixels.subspan(static_cast<std::size_t>((region.y0 + y) * input.stride +
                                                      3 * static_cast<std::ptrdiff_t>(region.x0)),
                             3 * w);
    std::array<std::span<const float>, 3> rows;
    for (std::size_t k = 0; k < 3; ++k) {
        Plane<float>& plane = colour[k];
        const auto row = plane.Cells().subspan(static_cast<std::size_t>(plane.Index(-kPad, y)),
                                               static_cast<std::size_t>(plane.Stride()));
        const auto interior = row.subspan(kPad, w);
        std::fill(row.begin(), row.begin() + kPad, 0.0f);
        for (std::size_t x = 0; x < w; ++x) {
            interior[x] = static_cast<float>(pixels[3 * x + k]) * (1.0f / 255.0f);
        }
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(kPad + w), row.end(), 0.0f);
        rows[k] = interior;
    }
    return rows;
}

} // namespace

constexpr std::size_t kWorkPixels = MatteSettings::kWorkPixels;
constexpr float kRefineFreezeMargin = MatteSettings::kRefineFreezeMargin;
constexpr int kRefineIterations = MatteSettings::kRefineIterations;
constexpr std::size_t kRefinePixels = MatteSettings::kRefinePixels;
constexpr float kCarrySnap = MatteSettings::kCarrySnap;

namespace {
// The sizes as the calls read them; only tests change them (TestSizes).
std::atomic<std::size_t> g_WorkPixels{kWorkPixels};
std::atomic<std::size_t> g_RefinePixels{kRefinePixels};
std::atomic<int> g_MinCoarseUnknowns{SolverSettings{}.minCoarseUnknowns};
std::atomic<int> g_MinLevelSide{SolverSettings{}.minLevelSide};

// The solver's settings, with the pyramid's sizes as the calls read them.
SolverSettings Solving() {
    SolverSettings s;
    s.minCoarseUnknowns = g_MinCoarseUnknowns.load(std::memory_order_relaxed);
    s.minLevelSide = g_MinLevelSide.load(std::memory_order_relaxed);
    return s;
}
} // namespace

void SetSizesForTesting(const TestSizes& sizes) {
    const auto either = [](auto value, auto fallback) { return value > 0 ? value : fallback; };
    const SolverSettings defaults;
    g_WorkPixels.store(either(sizes.workPixels, kWorkPixels), std::memory_order_relaxed);
    g_RefinePixels.store(either(sizes.refinePixels, kRefinePixels), std::memory_order_relaxed);
    g_MinCoarseUnknowns.store(either(sizes.minCoarseUnknowns, defaults.minCoarseUnknowns),
                              std::memory_order_relaxed);
    g_MinLevelSide.store(either(sizes.minLevelSide, defaults.minLevelSide),
                         std::memory_order_relaxed);
}

// The region reduced by `factor`: block means of the colours, and a trimap whose block is
// known only where all its pixels are known alike.
struct Reduced {
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> trimap;
    Input input;
};

Reduced Reduce(const Input& input, Region region, int factor) {
    const int w = (region.width + factor - 1) / factor;
    const int h = (region.height + factor - 1) / factor;
    Reduced r;
    r.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    r.trimap.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::vector<std::uint8_t> partial(r.trimap.size());
#pragma omp parallel for schedule(static) num_threads(                                             \
    Team(static_cast <std::size_t>(region.width) * static_cast <std::size_t>(region.height)))
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int sum[3] = {0, 0, 0};
            int n = 0;
            int fg = 0;
            int bg = 0;
            for (int fy = y * factor; fy < std::min(region.height, (y + 1) * factor); ++fy) {
                for (int fx = x * factor; fx < std::min(region.width, (x + 1) * factor); ++fx) {
                    const auto at =
                        static_cast<std::size_t>((region.y0 + fy) * input.stride +
                                                 3 * static_cast<std::ptrdiff_t>(region.x0 + fx));
                    for (std::size_t k = 0; k < 3; ++k) {
                        sum[k] += input.pixels[at + k];
                    }
                    const Label l = input.TrimapLabel(region.x0 + fx, region.y0 + fy);
                    fg += l == kForeground ? 1 : 0;
                    bg += l == kBackground ? 1 : 0;
                    ++n;
                }
            }
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                  static_cast<std::size_t>(x);
            for (std::size_t k = 0; k < 3; ++k) {
                // Rounded to nearest, halves up.
                r.pixels[3 * i + k] = static_cast<std::uint8_t>((2 * sum[k] + n) / (2 * n));
            }
            r.trimap[i] = fg == n ? 255 : (bg == n ? 0 : 128);
            // Blocks holding some of a side and none of the other, for the fallback below.
            partial[i] = static_cast<std::uint8_t>((fg > 0 && bg == 0 ? 1 : 0) |
                                                   (bg > 0 && fg == 0 ? 2 : 0));
        }
    }
    // A side drawn only thinner than a block (a one-pixel stroke) would vanish and leave the
    // reduced picture without it: then its partly covered blocks count as that side.
    for (int side = 0; side < 2; ++side) {
        const std::uint8_t value = side == 0 ? 255 : 0;
        if (std::find(r.trimap.begin(), r.trimap.end(), value) == r.trimap.end()) {
            for (std::size_t i = 0; i < r.trimap.size(); ++i) {
                if ((partial[i] & (1 << side)) != 0) {
                    r.trimap[i] = value;
                }
            }
        }
    }
    r.input.pixels = r.pixels;
    r.input.trimap = r.trimap;
    r.input.width = w;
    r.input.height = h;
    r.input.stride = 3 * static_cast<std::ptrdiff_t>(w);
    r.input.trimapStride = w;
    return r;
}

// Colours and trimap labels (unexpanded) of the region at full resolution.
Level FullLevel(const Input& input, Region region) {
    Level level;
    const int w = region.width;
    const int h = region.height;
    for (auto& plane : level.colour) {
        plane.Reset(w, h);
    }
    level.labels.Reset(w, h, kBackground);
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float c[3];
            input.Colour(region.x0 + x, region.y0 + y, c);
            for (std::size_t k = 0; k < 3; ++k) {
                level.colour[k](x, y) = c[k];
            }
            level.labels(x, y) = input.TrimapLabel(region.x0 + x, region.y0 + y);
        }
    }
    return level;
}

// Colours, expanded labels and data term of the region, for the solver.
Level Prepare(const Input& input, const Params& params, Region region) {
    Level level;
    level.labels = ExpandKnown(input, region, params.radius, params.threshold);
    Plane<float> nearness;
    SampleColours(input, region, level.labels, params.rays, level.target, level.weight, nearness);
    const int w = region.width;
    const int h = region.height;
    // Without rays (p1 = 0) the matte comes from propagation alone, as documented.
    const std::optional<KnownColours> known =
        params.rays > 0 ? std::optional<KnownColours>(std::in_place, input, region, level.labels)
                        : std::nullopt;
    // The colour planes are written row by row below, borders too, by the threads that then
    // read them.
    for (auto& plane : level.colour) {
        plane.Allocate(w, h);
        for (const int y : {-kPad, -kPad + 1, h, h + 1}) {
            const auto row = plane.Cells().subspan(static_cast<std::size_t>(plane.Index(-kPad, y)),
                                                   static_cast<std::size_t>(plane.Stride()));
            std::fill(row.begin(), row.end(), 0.0f);
        }
    }
    const int team = Team(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // One row of votes per thread.
    std::vector<std::vector<KnownColours::Vote>> votes(
        static_cast<std::size_t>(team),
        std::vector<KnownColours::Vote>(known ? static_cast<std::size_t>(w) : 0));
#pragma omp parallel num_threads(team)
    {
        const std::span<KnownColours::Vote> rowVotes =
            votes[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 8)
        for (int y = 0; y < h; ++y) {
            const std::array<std::span<const float>, 3> colour =
                ColourRow(input, region, y, level.colour);
            const std::span<const Label> labels = Row(level.labels, y);
            if (known) {
                known->ClassifyRow(y, labels, colour, rowVotes);
            }
            const std::span<float> weightRow = Row(level.weight, y);
            const std::span<float> targetRow = Row(level.target, y);
            const std::span<const float> nearRow = Row(std::as_const(nearness), y);
            for (std::size_t x = 0; x < labels.size(); ++x) {
                // target holds the rays' alpha, weight their confidence; the known colours add
                // a second estimate, and the two make the data term.
                float confidence = weightRow[x];
                float prior = targetRow[x];
                if (known && labels[x] == kUnknown) {
                    KnownColours::Vote vote = rowVotes[x];
                    const float near = nearRow[x];
                    float beyond = 0.0f;
                    if (near > 0.0f) {
                        // The vote is 0 or 1: where the rays' pair mixes the sides, it is
                        // trusted only as far as their alpha is decided (translucent and thin
                        // parts).
                        // It keeps the share |2 alpha - 1|^1.5 of its confidence: none at an
                        // even mix, 35 % at alpha 0.25 or 0.75, all of it where the rays
                        // decide; the power as x sqrt(x), as a libm power per pixel cost as
                        // much as the rest of the data term.
                        const float decided = std::abs(2.0f * prior - 1.0f);
                        vote.confidence *= decided * std::sqrt(decided);
                        // A colour at or beyond the foreground sample that the pair explains
                        // poorly is most likely foreground of a colour the known pixels lack
                        // (seeds, glints, strands lighter than the core the trimap marks),
                        // which the Laplacian alone would pull towards the background around
                        // it: pulled towards 1 as far as the pair fails to explain it. Only
                        // towards 1: the same pull towards 0 took opaque parts coloured like
                        // their background with it.
                        if (prior > 0.5f) {
                            beyond = kBeyondWeight * (1.0f - confidence) *
                                     SquaredTimes<kBeyondSquarings>(2.0f * prior - 1.0f);
                        }
                        // A pair of near samples holds its alpha against the Laplacian's
                        // smoothing, at up to twice the weight.
                        confidence *= 1.0f + near;
                    }
                    const float sum = confidence + vote.confidence + beyond;
                    prior = sum > 0.0f
                                ? (confidence * prior + vote.confidence * vote.alpha + beyond) / sum
                                : prior;
                    confidence = sum;
                }
                weightRow[x] = kSampleWeight * confidence + kFloorWeight;
                targetRow[x] = kSampleWeight * confidence * prior +
                               kFloorWeight * (confidence > 0.0f ? prior : 0.5f);
            }
        }
    }
    return level;
}

// `region` grown by the same number of pixels on every side, clipped to the picture, as far as
// its area stays within `budget`.
Region Grown(Region region, std::size_t budget, int width, int height) {
    const auto grown = [&](int g) {
        Region out;
        out.x0 = std::max(0, region.x0 - g);
        out.y0 = std::max(0, region.y0 - g);
        out.width = std::min(width, region.x0 + region.width + g) - out.x0;
        out.height = std::min(height, region.y0 + region.height + g) - out.y0;
        return out;
    };
    const auto fits = [&](int g) {
        const Region r = grown(g);
        return static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) <= budget;
    };
    // The area grows with g up to the whole picture: the largest g that fits, by bisection.
    int lo = 0;
    int hi = std::max(width, height);
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (fits(mid)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return grown(lo);
}

std::vector<std::uint8_t> ComputeMatte(const Input& input, const Params& params, Region region,
                                       SolveReport* report) {
    const int w = region.width;
    const int h = region.height;
    const std::size_t area = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const std::size_t workPixels = g_WorkPixels.load(std::memory_order_relaxed);
    const std::size_t refinePixels = g_RefinePixels.load(std::memory_order_relaxed);
    std::vector<std::uint8_t> matte(area);
    const auto write = [&](int x, int y, float a) {
        matte[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
              static_cast<std::size_t>(x)] = MatteByte(a);
    };
    const auto writeSolved = [&](const Plane<Label>& labels, const Plane<float>& alpha) {
        const bool wide = UseAvx2();
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
        for (int y = 0; y < h; ++y) {
            const auto out =
                std::span(matte).subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                                         static_cast<std::size_t>(w));
            Dispatch<WriteSolved>(wide, Row(labels, y), Row(alpha, y), out);
        }
    };
    if (area <= workPixels) {
        Level level = Prepare(input, params, region);
        const Plane<Label> labels = level.labels;
        writeSolved(labels, SolveMatte(std::move(level), Solving(), report));
        return matte;
    }
    const int factor = static_cast<int>(
        std::ceil(std::sqrt(static_cast<double>(area) / static_cast<double>(workPixels))));
    // A photograph's reduced solve takes in as much of the picture around the working area as
    // its factor allows (the whole picture where the unknown pixels span most of it): the known
    // colours there inform the prior, as the nearest known pixels do at the pictures' own size
    // (24 MP with the dataset trimap: error ratio 1.094 -> 1.037).
    const Region around = area > refinePixels
                              ? Grown(region,
                                      static_cast<std::size_t>(factor) *
                                          static_cast<std::size_t>(factor) * workPixels,
                                      input.width, input.height)
                              : region;
    const int dx = region.x0 - around.x0;
    const int dy = region.y0 - around.y0;
    Level coarse;
    Plane<float> coarseAlpha;
    {
        const Reduced reduced = Reduce(input, around, factor);
        Level level =
            Prepare(reduced.input, params, Region{0, 0, reduced.input.width, reduced.input.height});
        coarse.colour = level.colour;
        // The reduced trimap's labels, before expansion: the upsampling reads fits only
        // around unknown blocks, and every unknown pixel lies in one of those. The solved
        // alpha holds 0 or 1 where the expansion decided.
        coarse.labels.Reset(reduced.input.width, reduced.input.height);
        for (int y = 0; y < reduced.input.height; ++y) {
            for (int x = 0; x < reduced.input.width; ++x) {
                coarse.labels(x, y) = reduced.input.TrimapLabel(x, y);
            }
        }
        coarseAlpha = SolveMatte(std::move(level), Solving(), report);
    }
    if (area <= refinePixels) {
        Level fine = FullLevel(input, region);
        const Plane<Label> labels = fine.labels;
        SolverSettings refine = Solving();
        refine.fineIterations = kRefineIterations;
        refine.freezeMargin = kRefineFreezeMargin;
        writeSolved(labels, RefineFromCoarse(coarse, coarseAlpha, std::move(fine), factor,
                                             kSampleWeight, refine, report));
        return matte;
    }
    // One pass over the picture, from its own bytes: no full-size planes.
    const AlphaFits fits(coarse, coarseAlpha, Solving().upsampleEpsilon, factor);
    coarse = Level{};
    coarseAlpha.Release();
#pragma omp parallel for schedule(dynamic, 16)                                                     \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        const AlphaFits::Row row = fits.RowAt(y + dy);
        for (int x = 0; x < w; ++x) {
            const Label l = input.TrimapLabel(region.x0 + x, region.y0 + y);
            float a = l == kForeground ? 1.0f : 0.0f;
            if (l == kUnknown) {
                float c[3];
                input.Colour(region.x0 + x, region.y0 + y, c);
                a = fits.At(row, x + dx, c);
                a = a <= kCarrySnap ? 0.0f : (a >= 1.0f - kCarrySnap ? 1.0f : a);
            }
            write(x, y, a);
        }
    }
    if (report != nullptr) {
        // Nothing is solved at full size; the level tells the team that carried the matte there.
        LevelReport full;
        full.width = w;
        full.height = h;
        full.threads = Team(area);
        report->insert(report->begin(), full);
    }
    return matte;
}

} // namespace velorin::lib
