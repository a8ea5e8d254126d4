// SPDX-License-Identifier: MIT
// The matting library on the development cases and on a synthetic 4-megapixel brush trimap:
// milliseconds of the AlphaMatting call per case and per megapixel. Run by hand:
//   matting_bench [--library=PATH] [benchmark flags]
#include "matting/library_binding.h"
#include "tests/libvelorin/solver_counters.h"
#include "tools/matte_images.h"
#include "tools/matte_run.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velorin::tools::BgrImage;
using velorin::tools::GreyImage;

struct BenchCase {
    std::string name;
    BgrImage image;
    GreyImage trimap;
};

velorin::matting::AlphaMattingFn g_AlphaMatting = nullptr;
velorin::matting::SolverStatusFn g_SolverStatus = nullptr;

std::size_t Size(int v) {
    return static_cast<std::size_t>(v);
}

double Smoothstep(double v) {
    const double t = std::clamp(v, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A soft-edged blob with a wavy outline over a smoothly varying background; FG and BG strokes of
// a thick round brush along every 64th row, the brush as wide as keeps about half unknown.
BenchCase SyntheticBrushCase() {
    const int size = 2000;
    const double cx = size / 2.0;
    const double cy = size / 2.0;
    const double radius = 620;
    const double wave = 60;
    const double edge = 30; // width of the soft transition
    BenchCase c;
    c.name = "synthetic_4MP_brush";
    c.image.width = c.image.height = size;
    c.image.stride = (3 * size + 3) / 4 * 4;
    c.image.pixels.assign(Size(c.image.stride) * Size(size), 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x - cx;
            const double dy = y - cy;
            const double outline = radius + wave * std::sin(24 * std::atan2(dy, dx));
            const double a = Smoothstep((outline - std::hypot(dx, dy)) / edge + 0.5);
            const std::array<double, 3> fg = {60 + 40 * std::sin(x / 90.0),
                                              110 + 50 * std::cos(y / 70.0),
                                              200 + 40 * std::sin((x + y) / 120.0)};
            const std::array<double, 3> bg = {150 + 60 * std::cos(x / 210.0),
                                              160 + 50 * std::sin(y / 160.0),
                                              70 + 30 * std::cos((x - y) / 250.0)};
            const std::span<std::uint8_t> p =
                std::span(c.image.pixels).subspan(Size(y) * Size(c.image.stride) + Size(3 * x), 3);
            for (std::size_t k = 0; k < 3; ++k) {
                p[k] = static_cast<std::uint8_t>(std::nearbyint(a * fg[k] + (1 - a) * bg[k]));
            }
        }
    }
    // Definite where the whole brush disc is: inside the innermost or outside the outermost
    // outline.
    const double inner = radius - wave - edge;
    const double outer = radius + wave + edge;
    const int rowStep = 64;
    c.trimap.width = c.trimap.height = size;
    c.trimap.stride = (size + 3) / 4 * 4;
    for (int brush = 4; brush < rowStep; brush += 2) {
        c.trimap.pixels.assign(Size(c.trimap.stride) * Size(size), 128);
        std::size_t unknown = 0;
        for (int y = 0; y < size; ++y) {
            // Distance to the nearest stroke row, each stroke a band of half width `brush`.
            const int offset = (y + rowStep / 2) % rowStep - rowStep / 2;
            for (int x = 0; x < size; ++x) {
                std::uint8_t& t = c.trimap.pixels[Size(y) * Size(c.trimap.stride) + Size(x)];
                if (std::abs(offset) <= brush) {
                    const double d = std::hypot(x - cx, y - cy);
                    if (d + brush < inner) {
                        t = 255;
                    } else if (d - brush > outer) {
                        t = 0;
                    }
                }
                unknown += t == 128 ? 1 : 0;
            }
        }
        if (2 * unknown <= Size(size) * Size(size)) {
            break;
        }
    }
    return c;
}

void BM_AlphaMatting(benchmark::State& state, const BenchCase* c) {
    const std::vector<std::uint8_t> packed = velorin::tools::Packed(c->trimap);
    const auto unknown = std::count_if(packed.begin(), packed.end(), velorin::matting::IsUnknown);
    const double megapixels = c->image.width * static_cast<double>(c->image.height) / 1e6;
    GreyImage matte;
    double totalMs = 0;
    velorin::tools::MattingCall call;
    for (auto _ : state) {
        // The copy of the trimap is not timed: only the call is.
        call = velorin::tools::RunMatting(g_AlphaMatting, c->image, c->trimap,
                                          velorin::tools::MatteOptions{}.params, matte,
                                          g_SolverStatus);
        benchmark::DoNotOptimize(matte.pixels.data());
        state.SetIterationTime(call.ms / 1000);
        totalMs += call.ms;
        if (call.result < 0) {
            state.SkipWithError("AlphaMatting returned an error");
            break;
        }
    }
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["ms"] = benchmark::Counter(totalMs, avg);
    state.counters["ms_per_MP"] = benchmark::Counter(totalMs / megapixels, avg);
    state.counters["MP"] = megapixels;
    state.counters["unknown_pct"] = 100.0 * static_cast<double>(unknown) / (megapixels * 1e6);
    velorin::test::AddSolverCounters(state, call.levels);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string library = VELORIN_BIN_DIR "/libVelorin.so";
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    for (const std::string arg : args.subspan(1)) {
        if (arg.rfind("--library=", 0) == 0) {
            library = arg.substr(10);
        } else {
            std::fprintf(stderr, "matting_bench: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    velorin::matting::MattingLibrary lib;
    std::string error;
    if (!lib.Load(library, error)) {
        std::fprintf(stderr, "matting_bench: %s\n", error.c_str());
        return 1;
    }
    g_AlphaMatting = lib.Function();
    g_SolverStatus = lib.SolverStatus();

    static std::vector<BenchCase> cases;
    const fs::path data = VELORIN_SOURCE_DIR "/../shared/data/matting";
    std::error_code ec;
    if (fs::is_directory(data, ec)) {
        std::vector<fs::path> dirs;
        for (const fs::directory_entry& e : fs::directory_iterator(data, ec)) {
            if (e.is_directory(ec)) {
                dirs.push_back(e.path());
            }
        }
        std::sort(dirs.begin(), dirs.end());
        for (const fs::path& dir : dirs) {
            BenchCase c;
            c.name = dir.filename().string();
            if (!velorin::tools::LoadBgr((dir / "image.png").string(), c.image, error) ||
                !velorin::tools::LoadGrey((dir / "trimap.png").string(), c.trimap, error)) {
                std::fprintf(stderr, "matting_bench: skipping %s\n", error.c_str());
                continue;
            }
            cases.push_back(std::move(c));
        }
    } else {
        std::fprintf(stderr, "matting_bench: %s not found, only the synthetic case runs\n",
                     data.string().c_str());
    }
    cases.push_back(SyntheticBrushCase());
    for (const BenchCase& c : cases) {
        benchmark::RegisterBenchmark(("matting/" + c.name).c_str(), BM_AlphaMatting, &c)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
