// SPDX-License-Identifier: MIT
// Speed and peak memory of AlphaMatting on synthetic photographs: a benchmark-like band around
// an object, and a 12-megapixel picture with half its pixels unknown (brush-style trimap); and
// the speed of the foreground estimate under their true mattes.
#include "libvelorin/velorin.h"
#include "tests/libvelorin/solver_counters.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <sys/resource.h>
#include <vector>

namespace {

// Synthetic scenes are composited from a known matte, so the picture, its trimap and the true
// alpha agree by construction. The matting runs take the trimap and overwrite a copy of it, while
// the foreground runs read the true alpha and write to a separate buffer. Each scene is built once
// and shared by the repeated calls of its benchmark, which keeps its construction out of the timed
// loop. Counters are worked out after that loop.
struct Scene {
    int width, height, stride;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> trimap;
    std::vector<std::uint8_t> alpha; // the true matte, for the foreground estimate
};

// A soft-edged blob over a textured background; the unknown band spans `band` of the radius.
Scene MakeScene(int width, int height, double band) {
    // Rows are padded up to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16.
    Scene s{width, height, (3 * width + 3) & ~3, {}, {}, {}};
    s.pixels.resize(static_cast<std::size_t>(s.stride) * static_cast<std::size_t>(height));
    s.trimap.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    s.alpha.resize(s.trimap.size());
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    const double radius = 0.3 * std::min(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Gives the outline 23 waves, each 8 percent of the radius high; at 800 x 600 the
            // radius is 180 and the waves reach 14.4 pixels.
            const double wobble = 0.08 * radius * std::sin(std::atan2(y - cy, x - cx) * 23.0);
            // Signed distance to the wavy outline, measured along the radius: negative inside,
            // positive outside.
            const double d = std::hypot(x - cx, y - cy) - radius - wobble;
            // The soft edge is 6 pixels wide: alpha is 1 at d = -3, 0.5 at 0 and 0 at 3.
            const double a = std::clamp(0.5 - d / 6.0, 0.0, 1.0);
            const double texture = 30.0 * std::sin(x * 0.05) * std::cos(y * 0.07);
            const double f[3] = {60, 140, 220};
            // The texture stays within 30 either way, so the channels range from 10 to 190 and the
            // blend below always fits a byte.
            const double b[3] = {160 + texture, 110 - texture, 40 + texture};
            for (int k = 0; k < 3; ++k) {
                s.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.stride) +
                         static_cast<std::size_t>(3 * x + k)] =
                    static_cast<std::uint8_t>(std::lround(a * f[k] + (1 - a) * b[k]));
            }
            s.alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(std::lround(255 * a));
            // At 800 x 600 the band reaches 0.12 * 180 = 21.6 pixels to each side, well past the 3
            // pixels of soft edge, so every pixel marked known is fully inside or outside.
            const bool unknown = std::abs(d) < band * radius;
            s.trimap[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)] = unknown ? 128 : (d < 0 ? 255 : 0);
        }
    }
    return s;
}

void Run(benchmark::State& state, const Scene& scene) {
    std::vector<std::uint8_t> matte;
    for (auto _ : state) {
        // The matte replaces the trimap in the same buffer, so each pass needs a new copy; the
        // copying is part of the measured time.
        matte = scene.trimap;
        benchmark::DoNotOptimize(
            AlphaMatting(scene.pixels.data(), matte.data(), scene.width, scene.height, scene.stride,
                         scene.width, VELORIN_DEFAULT_RAYS, VELORIN_DEFAULT_EXPANSION_RADIUS,
                         VELORIN_DEFAULT_EXPANSION_THRESHOLD));
    }
    std::array<VelorinLevelStatus, 16> levels{};
    // Describes the last call of the loop. The count is clamped to the array's 16 entries before a
    // span is made from it.
    const int n = VelorinSolverStatus(levels.data(), static_cast<int>(levels.size()));
    velorin::test::AddSolverCounters(
        state, std::span(levels).first(static_cast<std::size_t>(std::clamp(n, 0, 16))));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double pixels = static_cast<double>(scene.width) * scene.height;
    // Linux gives ru_maxrss in kilobytes, hence the 1024. It is the peak of the whole process and
    // never falls, so benchmarks run earlier count towards it.
    state.counters["peak_rss_B_per_px"] = static_cast<double>(usage.ru_maxrss) * 1024.0 / pixels;
    double unknown = 0;
    for (const std::uint8_t v : scene.trimap) {
        unknown += v == 128 ? 1 : 0;
    }
    state.counters["unknown_fraction"] = unknown / pixels;
}

void BM_Band800x600(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static scene is built only on the first call.
    static const Scene scene = MakeScene(800, 600, 0.12);
    Run(state, scene);
}

// Half the pixels unknown at 4000 x 3000; run it alone to read its peak memory.
void BM_HalfUnknown4000x3000(benchmark::State& state) {
    static const Scene scene = MakeScene(4000, 3000, 0.72);
    Run(state, scene);
}

} // namespace

// Foreground colours under the scene's true matte (the call alone).
void RunForeground(benchmark::State& state, const Scene& scene) {
    // Allocated before the loop and reused, so the timing holds no allocation of the output.
    std::vector<std::uint8_t> colours(scene.pixels.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(VelorinEstimateForeground(
            scene.pixels.data(), scene.alpha.data(), scene.width, scene.height, scene.stride,
            scene.width, colours.data(), scene.stride));
    }
    double fractional = 0;
    for (const std::uint8_t v : scene.alpha) {
        // Counts the pixels with partial alpha, the ones where the photo's colour mixes foreground
        // and background.
        fractional += v != 0 && v != 255 ? 1 : 0;
    }
    state.counters["fractional_fraction"] = fractional / static_cast<double>(scene.alpha.size());
}

void BM_Foreground800x600(benchmark::State& state) {
    static const Scene scene = MakeScene(800, 600, 0.12);
    RunForeground(state, scene);
}

void BM_Foreground4000x3000(benchmark::State& state) {
    static const Scene scene = MakeScene(4000, 3000, 0.72);
    RunForeground(state, scene);
}

BENCHMARK(BM_Band800x600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Foreground800x600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Foreground4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time is used because the work may be spread over threads; a single iteration keeps
// this large case short.
BENCHMARK(BM_HalfUnknown4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
