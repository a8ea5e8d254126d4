// SPDX-License-Identifier: MIT
// Foreground colours under a matte. Each pixel holds a foreground colour F and a background
// colour B with photo ≈ α·F + (1 − α)·B; both are pulled towards their four neighbours, more
// strongly across changes of α. Solved coarse to fine: on each level of a pyramid of 2x2
// averages a few relaxation sweeps, started from the coarser level's answer.
//
// A sweep updates the pixels of one colour of a checkerboard, then those of the other, over-
// relaxed. A pixel's four neighbours are all of the other colour, so every value depends on the
// data alone and not on how rows are shared between threads. Only pixels near a fractional α are
// asked for, so the full-size level keeps just the stretches of rows within a few pixels of one.
#include "libvelorin/buffer_extent.h"
#include "libvelorin/dispatch.h"
#include "libvelorin/foreground_levels.h"
#include "libvelorin/parallel.h"
#include "libvelorin/plane.h"
#include "libvelorin/thread_budget.h"
#include "libvelorin/velorin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <vector>

// Tells GCC, which builds the library, that a loop's stores never feed its loads.
#if defined(__GNUC__) && !defined(__clang__)
#define VELORIN_NO_ALIASING _Pragma("GCC ivdep")
#else
#define VELORIN_NO_ALIASING
#endif

namespace velorin::lib::foreground {

// The kernels walk rows of padded runs through raw pointers; the sanitizer run checks bounds.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
namespace {

struct Settings {
    float regularisation = 1e-5f; // smoothing weight where α is flat
    float gradientWeight = 0.05f; // extra smoothing weight per unit change of α
    // Sweeps on the full-size level, the level of half its size and the smaller ones: the small
    // levels carry colours across wide mixed regions, the full-size level only works near the
    // fractional pixels; both take little time.
    int fullSweeps = 4;
    int halfSweeps = 4;
    int sweeps = 8;
    float overRelaxation = 1.3f; // beyond 1.5 the clamped updates start to overshoot
};

// Branch-free, so that the loops below vectorise.
inline float Max(float a, float b) {
    return a > b ? a : b;
}

inline float Min(float a, float b) {
    return a < b ? a : b;
}

// A pixel's neighbour weights (left, right, up, down), 1 / their sum, α, 1 − α, and α and
// 1 − α over the diagonal of its 2x2 system.
struct Weights {
    float left, right, up, down, inverse, alpha, rest, alphaScaled, restScaled, overRelaxation;
};

// One channel of a pixel: F returned, B into `background`, each moved from its value past the
// solution of the pixel's system. f and b point at the pixel, so that f[-1] and f[1] are its
// left and right neighbours.
inline __attribute__((always_inline)) float Solved(const Weights& w, float image, const float* f,
                                                   float fUp, float fDown, const float* b,
                                                   float bUp, float bDown, float& background) {
    const float pf =
        w.inverse * ((w.left * f[-1] + w.right * f[1]) + (w.up * fUp + w.down * fDown));
    const float pb =
        w.inverse * ((w.left * b[-1] + w.right * b[1]) + (w.up * bUp + w.down * bDown));
    const float r = image - (w.alpha * pf + w.rest * pb);
    const float newF = pf + w.alphaScaled * r;
    const float newB = pb + w.restScaled * r;
    background = Min(Max(b[0] + w.overRelaxation * (newB - b[0]), 0.0f), 255.0f);
    return Min(Max(f[0] + w.overRelaxation * (newF - f[0]), 0.0f), 255.0f);
}

// What one active run reads: its own row's planes and F, B in the rows above and below.
struct RunView {
    std::array<const float*, kPlaneCount> own{};
    const float* alphaUp = nullptr;
    const float* alphaDown = nullptr;
    std::array<const float*, kSolved> up{};
    std::array<const float*, kSolved> down{};
    int x0 = 0;
    int count = 0;
    int width = 0;
    float upOn = 0.0f; // 0 at the image's top row: no neighbour above
    float downOn = 0.0f;
};

// New F and B of all the run's pixels into out (F's channels, then B's, `count` values each);
// the caller keeps those of one colour.
inline __attribute__((always_inline)) void RelaxBody(const RunView& v, const Settings& s,
                                                     float* __restrict out) {
    const float reg = s.regularisation;
    const float gw = s.gradientWeight;
    const float* __restrict a = v.own[kAlpha];
    const float* __restrict aUp = v.alphaUp;
    const float* __restrict aDown = v.alphaDown;
    const int last = v.width - 1 - v.x0; // index of the image's right column, if in the run
    const int first = -v.x0;             // index of the image's left column, if in the run
    const float* __restrict image0 = v.own[0];
    const float* __restrict image1 = v.own[1];
    const float* __restrict image2 = v.own[2];
    const float* __restrict f0 = v.own[kFg];
    const float* __restrict f1 = v.own[kFg + 1];
    const float* __restrict f2 = v.own[kFg + 2];
    const float* __restrict b0 = v.own[kBg];
    const float* __restrict b1 = v.own[kBg + 1];
    const float* __restrict b2 = v.own[kBg + 2];
    const float* __restrict fu0 = v.up[0];
    const float* __restrict fu1 = v.up[1];
    const float* __restrict fu2 = v.up[2];
    const float* __restrict bu0 = v.up[3];
    const float* __restrict bu1 = v.up[4];
    const float* __restrict bu2 = v.up[5];
    const float* __restrict fd0 = v.down[0];
    const float* __restrict fd1 = v.down[1];
    const float* __restrict fd2 = v.down[2];
    const float* __restrict bd0 = v.down[3];
    const float* __restrict bd1 = v.down[4];
    const float* __restrict bd2 = v.down[5];
    float* __restrict out0 = out;
    float* __restrict out1 = out + v.count;
    float* __restrict out2 = out + std::ptrdiff_t{2} * v.count;
    float* __restrict out3 = out + std::ptrdiff_t{3} * v.count;
    float* __restrict out4 = out + std::ptrdiff_t{4} * v.count;
    float* __restrict out5 = out + std::ptrdiff_t{5} * v.count;
    const int count = v.count;
    const float upOn = v.upOn;
    const float downOn = v.downOn;
    // The outputs are scratch rows apart from every input; too many streams for the compiler to
    // prove that itself.
    VELORIN_NO_ALIASING
    for (int i = 0; i < count; ++i) {
        const float ax = a[i];
        const float leftOn = static_cast<float>(i != first);
        const float rightOn = static_cast<float>(i != last);
        const float wl = leftOn * (reg + gw * std::fabs(ax - a[i - 1]));
        const float wr = rightOn * (reg + gw * std::fabs(ax - a[i + 1]));
        const float wu = upOn * (reg + gw * std::fabs(ax - aUp[i]));
        const float wd = downOn * (reg + gw * std::fabs(ax - aDown[i]));
        const float sum = (wl + wr) + (wu + wd);
        // The smallest normal float leaves any real sum as it is and keeps 1 / 0 away where a
        // pixel has no neighbours (an image of one pixel).
        const float inv = 1.0f / (sum + std::numeric_limits<float>::min());
        const float bx = 1.0f - ax;
        const float scale = 1.0f / ((ax * ax + bx * bx) + sum);
        const float af = ax * scale;
        const float ab = bx * scale;
        const Weights wt{wl, wr, wu, wd, inv, ax, bx, af, ab, s.overRelaxation};
        out0[i] = Solved(wt, image0[i], f0 + i, fu0[i], fd0[i], b0 + i, bu0[i], bd0[i], out3[i]);
        out1[i] = Solved(wt, image1[i], f1 + i, fu1[i], fd1[i], b1 + i, bu1[i], bd1[i], out4[i]);
        out2[i] = Solved(wt, image2[i], f2 + i, fu2[i], fd2[i], b2 + i, bu2[i], bd2[i], out5[i]);
    }
}

// Wide, in 8-lane registers: the same operations, the same bits.
struct Relax {
    template <bool kWide>
    VELORIN_KERNEL_RUN void Run(const RunView& v, const Settings& s, float* out) {
        RelaxBody(v, s, out);
    }
};

// The stored run of `row` that holds pixels [x0, x1), starting the search at `hint`.
const Run& Holding(const std::vector<Run>& row, std::size_t& hint, int x0) {
    while (row[hint].x1 <= x0) {
        ++hint;
    }
    return row[hint];
}

// The pixels of one colour (x + y even for 0) in the active runs of row y, updated.
void RelaxRow(Level& l, int y, int colour, const Settings& s, std::span<const float> zeros,
              float* scratch, bool wide) {
    const auto uy = static_cast<std::size_t>(y);
    std::size_t hintOwn = 0;
    std::size_t hintUp = 0;
    std::size_t hintDown = 0;
    for (const Run& run : l.active[uy]) {
        RunView v;
        v.x0 = run.x0;
        v.count = run.x1 - run.x0;
        v.width = l.width;
        const Run& own = Holding(l.stored[uy], hintOwn, run.x0);
        for (int p = 0; p < kPlaneCount; ++p) {
            v.own[static_cast<std::size_t>(p)] = l.At(p, own, run.x0);
        }
        v.upOn = y > 0 ? 1.0f : 0.0f;
        v.downOn = y + 1 < l.height ? 1.0f : 0.0f;
        v.alphaUp = zeros.data();
        v.alphaDown = zeros.data();
        v.up.fill(zeros.data());
        v.down.fill(zeros.data());
        if (y > 0) {
            const Run& up = Holding(l.stored[uy - 1], hintUp, run.x0);
            v.alphaUp = l.At(kAlpha, up, run.x0);
            for (std::size_t k = 0; k < kSolved; ++k) {
                v.up[k] = l.At(kFg + static_cast<int>(k), up, run.x0);
            }
        }
        if (y + 1 < l.height) {
            const Run& down = Holding(l.stored[uy + 1], hintDown, run.x0);
            v.alphaDown = l.At(kAlpha, down, run.x0);
            for (std::size_t k = 0; k < kSolved; ++k) {
                v.down[k] = l.At(kFg + static_cast<int>(k), down, run.x0);
            }
        }
        Dispatch<Relax>(wide, v, s, scratch);
        // Only the pixels of this colour change, so the other colour, which other threads read
        // meanwhile, is never written.
        const int first = (run.x0 + y + colour) & 1;
        for (std::size_t k = 0; k < kSolved; ++k) {
            float* cells = l.At(kFg + static_cast<int>(k), own, run.x0);
            const float* solved = scratch + static_cast<std::ptrdiff_t>(k) * v.count;
            for (int i = first; i < v.count; i += 2) {
                cells[i] = solved[i];
            }
        }
    }
}

void Sweep(Level& l, const Settings& s, std::span<const float> zeros, std::span<float> scratch,
           int team) {
    const bool wide = UseAvx2();
    const std::size_t perThread = kSolved * static_cast<std::size_t>(l.width);
#pragma omp parallel num_threads(team)
    {
        float* mine = scratch.data() + static_cast<std::size_t>(omp_get_thread_num()) * perThread;
        for (int colour = 0; colour < 2; ++colour) {
#pragma omp for schedule(dynamic, 8)
            for (int y = 0; y < l.height; ++y) {
                RelaxRow(l, y, colour, s, zeros, mine, wide);
            }
        }
    }
}

// levels[0] is the full size; every other level is dense.
void Solve(std::vector<Level>& levels, const Settings& s) {
    Level& top = levels.back();
    for (const auto& row : top.stored) {
        for (const Run& run : row) {
            for (int c = 0; c < kChannels; ++c) {
                std::copy_n(top.At(c, run, run.x0), run.x1 - run.x0, top.At(kFg + c, run, run.x0));
                std::copy_n(top.At(c, run, run.x0), run.x1 - run.x0, top.At(kBg + c, run, run.x0));
            }
        }
    }
    const int width = levels.front().width;
    const int team = TeamFor(width, levels.front().height);
    const std::vector<float> zeros(static_cast<std::size_t>(width) + 2, 0.0f);
    std::vector<float> scratch(static_cast<std::size_t>(team) * kSolved *
                               static_cast<std::size_t>(width));
    for (std::size_t i = levels.size(); i-- > 0;) {
        Level& l = levels[i];
        if (i + 1 < levels.size()) {
            Upsample(levels[i + 1], l);
        }
        const int sweeps = i == 0 ? s.fullSweeps : i == 1 ? s.halfSweeps : s.sweeps;
        for (int k = 0; k < sweeps; ++k) {
            Sweep(l, s, std::span(zeros).subspan(1), scratch,
                  std::min(team, TeamFor(l.width, l.height)));
        }
    }
}

// The photo's colour everywhere, then F where α is fractional.
void WriteForeground(const ForegroundInput& in, const Level& full, bool solved,
                     unsigned char* foreground, std::ptrdiff_t foregroundStride) {
#pragma omp parallel for schedule(static) num_threads(TeamFor(in.width, in.height))
    for (int y = 0; y < in.height; ++y) {
        unsigned char* out = foreground + y * foregroundStride;
        std::memcpy(out, in.Pixels(y), std::size_t{3} * static_cast<std::size_t>(in.width));
        if (!solved) {
            continue;
        }
        const unsigned char* a = in.Alpha(y);
        for (const Run& run : full.stored[static_cast<std::size_t>(y)]) {
            for (int c = 0; c < kChannels; ++c) {
                const float* f = full.At(kFg + c, run, run.x0);
                for (int x = run.x0; x < run.x1; ++x) {
                    if (Mixed(a[x])) {
                        out[3 * x + c] = static_cast<unsigned char>(std::nearbyint(f[x - run.x0]));
                    }
                }
            }
        }
    }
}

int Estimate(const unsigned char* pixels, const unsigned char* alpha, int width, int height,
             int stride, int alphaStride, unsigned char* foreground, int foregroundStride) {
    if (pixels == nullptr || alpha == nullptr || foreground == nullptr) {
        return VELORIN_ERROR_NULL;
    }
    if (width <= 0 || height <= 0) {
        return VELORIN_ERROR_SIZE;
    }
    const std::int64_t rowBytes = 3 * static_cast<std::int64_t>(width);
    if (stride < rowBytes || foregroundStride < rowBytes) {
        return VELORIN_ERROR_STRIDE;
    }
    if (alphaStride < width) {
        return VELORIN_ERROR_TRIMAP_STRIDE;
    }
    const std::int64_t imageBytes = Extent(height, stride, rowBytes);
    const std::int64_t alphaBytes = Extent(height, alphaStride, width);
    const std::int64_t foregroundBytes = Extent(height, foregroundStride, rowBytes);
    if (static_cast<std::int64_t>(width) * height > std::numeric_limits<std::int32_t>::max() ||
        imageBytes < 0 || alphaBytes < 0 || foregroundBytes < 0 ||
        !Addressable(pixels, imageBytes) || !Addressable(alpha, alphaBytes) ||
        !Addressable(foreground, foregroundBytes)) {
        return VELORIN_ERROR_TOO_LARGE;
    }
    const ForegroundInput in{pixels, alpha, width, height, stride, alphaStride};
    const Settings settings;
    std::vector<Level> levels(1);
    const bool solved = FullLevel(in, settings.fullSweeps, levels[0]);
    if (solved) {
        if (width > 1 || height > 1) {
            levels.push_back(HalfLevel(in));
            Narrow(levels[1], levels[0], settings.halfSweeps);
        }
        while (levels.back().width > 1 || levels.back().height > 1) {
            levels.push_back(Coarser(levels.back()));
        }
        Solve(levels, settings);
    }
    WriteForeground(in, levels[0], solved, foreground, foregroundStride);
    return VELORIN_OK;
}

} // namespace

// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

} // namespace velorin::lib::foreground

extern "C" int VelorinEstimateForeground(const unsigned char* pixels, const unsigned char* alpha,
                                         int width, int height, int stride, int alphaStride,
                                         unsigned char* foreground, int foregroundStride) {
    struct Arguments {
        const unsigned char* pixels;
        const unsigned char* alpha;
        int width, height, stride, alphaStride;
        unsigned char* foreground;
        int foregroundStride;
    } args{pixels, alpha, width, height, stride, alphaStride, foreground, foregroundStride};

    return velorin::lib::RunCall(
        [](void* context) {
            const Arguments& a = *static_cast<const Arguments*>(context);
            return velorin::lib::foreground::Estimate(a.pixels, a.alpha, a.width, a.height,
                                                      a.stride, a.alphaStride, a.foreground,
                                                      a.foregroundStride);
        },
        &args, VELORIN_ERROR_NO_MEMORY, VELORIN_ERROR_INTERNAL);
}
