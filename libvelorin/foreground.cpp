// SPDX-License-Identifier: MIT
// Foreground colours under a matte. Each pixel holds a foreground colour F and a background
// colour B with photo ≈ α·F + (1 − α)·B; both are pulled towards their four neighbours, more
// strongly across changes of α. Solved coarse to fine: on each level of a pyramid of 2x2
// averages a few relaxation sweeps, started from the coarser level's answer.
//
// A sweep updates even rows, then odd rows, each pixel from its neighbours' values before the
// sweep, so that every value depends on the data alone and not on how rows are shared between
// threads.
#include "libvelorin/buffer_extent.h"
#include "libvelorin/parallel.h"
#include "libvelorin/plane.h"
#include "libvelorin/thread_budget.h"
#include "libvelorin/velorin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <vector>

namespace velorin::lib {

// The kernels walk rows of padded planes through raw pointers; the sanitizer run checks bounds.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
namespace {

struct Settings {
    float regularisation = 1e-5f; // smoothing weight where α is flat
    float gradientWeight = 0.05f; // extra smoothing weight per unit change of α
    int coarseSweeps = 10;        // on levels no larger than coarseSize in either direction
    int fineSweeps = 2;
    int coarseSize = 32;
};

constexpr int kChannels = 3;
constexpr std::size_t kPlanes = std::size_t{2} * kChannels; // F channels, then B channels

struct Level {
    int width = 0;
    int height = 0;
    std::array<Plane<float>, kChannels> image; // 0..255
    Plane<float> alpha;                        // 0..1
    std::array<Plane<float>, kChannels> fg;
    std::array<Plane<float>, kChannels> bg;
};

// The caller's buffers.
struct Input {
    const unsigned char* pixels = nullptr;
    const unsigned char* alpha = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    std::ptrdiff_t alphaStride = 0;
};

Level FullLevel(const Input& in) {
    Level l;
    l.width = in.width;
    l.height = in.height;
    for (auto& p : l.image) {
        p.Reset(in.width, in.height);
    }
    l.alpha.Reset(in.width, in.height);
    const int team = Team(static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height));
#pragma omp parallel for schedule(static) num_threads(team)
    for (int y = 0; y < in.height; ++y) {
        const unsigned char* px = in.pixels + y * in.stride;
        const unsigned char* a = in.alpha + y * in.alphaStride;
        float* c0 = &l.image[0](0, y);
        float* c1 = &l.image[1](0, y);
        float* c2 = &l.image[2](0, y);
        float* al = &l.alpha(0, y);
        for (int x = 0; x < in.width; ++x) {
            const unsigned char* p = px + static_cast<std::ptrdiff_t>(3) * x;
            c0[x] = p[0];
            c1[x] = p[1];
            c2[x] = p[2];
            al[x] = static_cast<float>(a[x]) * (1.0f / 255.0f);
        }
    }
    return l;
}

// Mean of each 2x2 block (of the pixels present at an odd edge).
void AverageDown(const Plane<float>& fine, Plane<float>& coarse) {
    const int w = coarse.Width();
    const int h = coarse.Height();
    const int fw = fine.Width();
    const int fh = fine.Height();
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(fw) * static_cast <std::size_t>(fh)))
    for (int y = 0; y < h; ++y) {
        const int y0 = 2 * y;
        const int y1 = std::min(y0 + 1, fh - 1);
        const float* r0 = &fine(0, y0);
        const float* r1 = &fine(0, y1);
        float* out = &coarse(0, y);
        for (int x = 0; x < w; ++x) {
            const int x0 = 2 * x;
            const int x1 = std::min(x0 + 1, fw - 1);
            out[x] = 0.25f * ((r0[x0] + r0[x1]) + (r1[x0] + r1[x1]));
        }
    }
}

Level Coarser(const Level& fine) {
    Level l;
    l.width = (fine.width + 1) / 2;
    l.height = (fine.height + 1) / 2;
    for (int c = 0; c < kChannels; ++c) {
        l.image[c].Reset(l.width, l.height);
        AverageDown(fine.image[c], l.image[c]);
    }
    l.alpha.Reset(l.width, l.height);
    AverageDown(fine.alpha, l.alpha);
    return l;
}

// F and B of `fine` from the nearest pixel of `coarse`.
void Upsample(const Level& coarse, Level& fine) {
    for (int c = 0; c < kChannels; ++c) {
        fine.fg[c].Reset(fine.width, fine.height);
        fine.bg[c].Reset(fine.width, fine.height);
    }
#pragma omp parallel for schedule(static) num_threads(                                             \
    Team(static_cast <std::size_t>(fine.width) * static_cast <std::size_t>(fine.height)))
    for (int y = 0; y < fine.height; ++y) {
        for (int c = 0; c < kChannels; ++c) {
            const float* cf = &coarse.fg[c](0, y / 2);
            const float* cb = &coarse.bg[c](0, y / 2);
            float* f = &fine.fg[c](0, y);
            float* b = &fine.bg[c](0, y);
            for (int x = 0; x < fine.width; ++x) {
                f[x] = cf[x / 2];
                b[x] = cb[x / 2];
            }
        }
    }
}

// New F and B of row y into out (F channels, then B channels, `width` values each) from the
// current values of the level.
void RelaxRow(const Level& l, int y, const Settings& s, float* out) {
    const int w = l.width;
    const float* a = &l.alpha(0, y);
    const float* aUp = &l.alpha(0, y - 1);
    const float* aDown = &l.alpha(0, y + 1);
    const float up = y > 0 ? 1.0f : 0.0f;
    const float down = y + 1 < l.height ? 1.0f : 0.0f;
    const float reg = s.regularisation;
    const float gw = s.gradientWeight;
    std::array<const float*, kChannels> img{};
    std::array<const float*, kPlanes> cur{};
    std::array<float*, kPlanes> dst{};
    for (int c = 0; c < kChannels; ++c) {
        img[c] = &l.image[c](0, y);
        cur[c] = &l.fg[c](0, y);
        cur[kChannels + c] = &l.bg[c](0, y);
    }
    for (std::size_t k = 0; k < dst.size(); ++k) {
        dst[k] = out + static_cast<std::ptrdiff_t>(k) * w;
    }
    const std::ptrdiff_t rowStep = l.alpha.Stride();
    for (int x = 0; x < w; ++x) {
        const float ax = a[x];
        const float left = x > 0 ? 1.0f : 0.0f;
        const float right = x + 1 < w ? 1.0f : 0.0f;
        const float wl = left * (reg + gw * std::fabs(ax - a[x - 1]));
        const float wr = right * (reg + gw * std::fabs(ax - a[x + 1]));
        const float wu = up * (reg + gw * std::fabs(ax - aUp[x]));
        const float wd = down * (reg + gw * std::fabs(ax - aDown[x]));
        const float sum = (wl + wr) + (wu + wd);
        const float inv = sum > 0.0f ? 1.0f / sum : 0.0f;
        const float bx = 1.0f - ax;
        const float scale = 1.0f / ((ax * ax + bx * bx) + sum);
        const float af = ax * scale;
        const float ab = bx * scale;
        for (int c = 0; c < kChannels; ++c) {
            const float* f = cur[c] + x;
            const float* b = cur[kChannels + c] + x;
            const float pf =
                inv * ((wl * f[-1] + wr * f[1]) + (wu * f[-rowStep] + wd * f[rowStep]));
            const float pb =
                inv * ((wl * b[-1] + wr * b[1]) + (wu * b[-rowStep] + wd * b[rowStep]));
            const float r = img[c][x] - (ax * pf + bx * pb);
            dst[c][x] = std::clamp(pf + af * r, 0.0f, 255.0f);
            dst[kChannels + c][x] = std::clamp(pb + ab * r, 0.0f, 255.0f);
        }
    }
}

void Sweep(Level& l, const Settings& s, std::span<float> scratch, int team) {
    const auto rowFloats = kPlanes * static_cast<std::size_t>(l.width);
#pragma omp parallel num_threads(team)
    {
        float* out = scratch.data() + static_cast<std::size_t>(omp_get_thread_num()) * rowFloats;
        for (int parity = 0; parity < 2; ++parity) {
            const int rows = (l.height - parity + 1) / 2;
#pragma omp for schedule(static)
            for (int i = 0; i < rows; ++i) {
                const int y = parity + 2 * i;
                RelaxRow(l, y, s, out);
                for (int c = 0; c < kChannels; ++c) {
                    std::copy_n(out + static_cast<std::ptrdiff_t>(c) * l.width, l.width,
                                &l.fg[c](0, y));
                    std::copy_n(out + static_cast<std::ptrdiff_t>(kChannels + c) * l.width, l.width,
                                &l.bg[c](0, y));
                }
            }
        }
    }
}

void Solve(std::vector<Level>& levels, const Settings& s) {
    Level& top = levels.back();
    for (int c = 0; c < kChannels; ++c) {
        top.fg[c] = top.image[c];
        top.bg[c] = top.image[c];
    }
    const int team = Team(static_cast<std::size_t>(levels.front().width) *
                          static_cast<std::size_t>(levels.front().height));
    std::vector<float> scratch(static_cast<std::size_t>(team) * kPlanes *
                               static_cast<std::size_t>(levels.front().width));
    for (std::size_t i = levels.size(); i-- > 0;) {
        Level& l = levels[i];
        if (i + 1 < levels.size()) {
            Upsample(levels[i + 1], l);
        }
        const bool coarse = std::max(l.width, l.height) <= s.coarseSize;
        const int sweeps = coarse ? s.coarseSweeps : s.fineSweeps;
        const int levelTeam = std::min(
            team, Team(static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.height)));
        for (int k = 0; k < sweeps; ++k) {
            Sweep(l, s, scratch, levelTeam);
        }
    }
}

int Run(const unsigned char* pixels, const unsigned char* alpha, int width, int height, int stride,
        int alphaStride, unsigned char* foreground, int foregroundStride) {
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
    if (static_cast<std::int64_t>(width) * height > std::numeric_limits<std::int32_t>::max() ||
        Extent(height, stride, rowBytes) < 0 || Extent(height, alphaStride, width) < 0 ||
        Extent(height, foregroundStride, rowBytes) < 0) {
        return VELORIN_ERROR_TOO_LARGE;
    }
    const Input in{pixels, alpha, width, height, stride, alphaStride};
    const Settings settings;
    std::vector<Level> levels;
    levels.push_back(FullLevel(in));
    while (levels.back().width > 1 || levels.back().height > 1) {
        levels.push_back(Coarser(levels.back()));
    }
    Solve(levels, settings);

    const Level& full = levels.front();
    const int team = Team(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
#pragma omp parallel for schedule(static) num_threads(team)
    for (int y = 0; y < height; ++y) {
        const unsigned char* px = pixels + y * static_cast<std::ptrdiff_t>(stride);
        const unsigned char* a = alpha + y * static_cast<std::ptrdiff_t>(alphaStride);
        unsigned char* out = foreground + y * static_cast<std::ptrdiff_t>(foregroundStride);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < kChannels; ++c) {
                // Where α is 0 or 1 the photo's colour is the answer (or the only defined one).
                const bool mixed = a[x] != 0 && a[x] != 255;
                out[3 * x + c] = mixed
                                     ? static_cast<unsigned char>(std::nearbyint(full.fg[c](x, y)))
                                     : px[3 * x + c];
            }
        }
    }
    return VELORIN_OK;
}

} // namespace

// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

} // namespace velorin::lib

extern "C" int VelorinEstimateForeground(const unsigned char* pixels, const unsigned char* alpha,
                                         int width, int height, int stride, int alphaStride,
                                         unsigned char* foreground, int foregroundStride) {
    try {
        const velorin::lib::ThreadBudget budget;
        return velorin::lib::Run(pixels, alpha, width, height, stride, alphaStride, foreground,
                                 foregroundStride);
    } catch (const std::bad_alloc&) {
        return VELORIN_ERROR_NO_MEMORY;
    } catch (...) {
        return VELORIN_ERROR_INTERNAL;
    }
}
