// SPDX-License-Identifier: MIT
// The matting library on the development cases and on a synthetic 4-megapixel brush trimap:
// milliseconds of the AlphaMatting call per case and per megapixel; and on photo-size cases
// made at run time from one development case (12 MP with painted strokes, 24 MP with its
// trimap and with strokes): time, peak memory per pixel and the error ratio to the same trimap
// at the case's own size. Run by hand:
//   matting_bench [--library=PATH] [benchmark flags]
// Peak memory is the process's maximum so far: read it from a run of one case
// (--benchmark_filter=scale/24mp_trimap). scores/24mp_trimap times the four matte errors of the
// 24 MP matte against its truth, with the peak memory of the scoring alone (inputs included).
#include "matting/library_binding.h"
#include "matting/matte_metrics.h"
#include "tests/libvelorin/solver_counters.h"
#include "tools/matte_images.h"
#include "tools/matte_run.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <omp.h>
#include <span>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velorin::tools::BgrImage;
using velorin::tools::GreyImage;

// Benchmarks are given a pointer to one of these, so it must stay at its address until they have
// run.
struct BenchCase {
    std::string name;
    BgrImage image;
    GreyImage trimap;
};

// Set once in main after the library has loaded and before the benchmarks run; the benchmark
// functions read them from here because their arguments carry just the case.
velorin::matting::AlphaMattingFn g_AlphaMatting = nullptr;
velorin::matting::SolverStatusFn g_SolverStatus = nullptr;

std::size_t Size(int v) {
    return static_cast<std::size_t>(v);
}

double Smoothstep(double v) {
    // Gives 0 up to v = 0, 0.5 at v = 0.5 and 1 from v = 1, with a flat slope at both ends.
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
    // Rows are rounded up to a multiple of 4 bytes; here 3 * 2000 = 6000 already is one.
    c.image.stride = (3 * size + 3) / 4 * 4;
    c.image.pixels.assign(Size(c.image.stride) * Size(size), 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x - cx;
            const double dy = y - cy;
            // The sine runs through 24 waves round the circle, so the outline's radius swings
            // between 560 and 680.
            const double outline = radius + wave * std::sin(24 * std::atan2(dy, dx));
            // Alpha is 0.5 on the outline itself and reaches 1 at 15 pixels inside and 0 at 15
            // pixels outside, half of edge on either side.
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
                // The colour waves stay within 20 to 240, and a mix of two of them does too, so
                // the cast to a byte cannot overflow.
                p[k] = static_cast<std::uint8_t>(std::nearbyint(a * fg[k] + (1 - a) * bg[k]));
            }
        }
    }
    // Definite where the whole brush disc is: inside the innermost or outside the outermost
    // outline.
    const double inner = radius - wave - edge;
    // With the constants above, inner is 530 and outer is 710; the ring between them stays unknown
    // whatever the brush.
    const double outer = radius + wave + edge;
    const int rowStep = 64;
    c.trimap.width = c.trimap.height = size;
    c.trimap.stride = (size + 3) / 4 * 4;
    // Tries wider and wider brushes and keeps the first trimap with at most half its pixels
    // unknown. If no width reached that, the last one tried would stand.
    for (int brush = 4; brush < rowStep; brush += 2) {
        // Starts from all unknown on each try: a wider brush covers more rows, but its disc must
        // also stay further from the outline, so pixels marked by a narrower one may have to
        // become unknown again.
        c.trimap.pixels.assign(Size(c.trimap.stride) * Size(size), 128);
        std::size_t unknown = 0;
        for (int y = 0; y < size; ++y) {
            // Distance to the nearest stroke row, each stroke a band of half width `brush`.
            const int offset = (y + rowStep / 2) % rowStep - rowStep / 2;
            // For row 40 the offset is (40 + 32) % 64 - 32 = -24, meaning 24 rows above the stroke
            // at row 64. A brush of 24 or more reaches it.
            for (int x = 0; x < size; ++x) {
                std::uint8_t& t = c.trimap.pixels[Size(y) * Size(c.trimap.stride) + Size(x)];
                if (std::abs(offset) <= brush) {
                    const double d = std::hypot(x - cx, y - cy);
                    // A disc of radius brush centred on this pixel lies wholly inside when its far
                    // edge, d + brush, is below inner. The test for background mirrors this with
                    // the near edge.
                    if (d + brush < inner) {
                        t = 255;
                    } else if (d - brush > outer) {
                        t = 0;
                    }
                }
                unknown += t == 128 ? 1 : 0;
            }
        }
        // The doubled count avoids a division: the limit is 2,000,000 unknown out of 4,000,000
        // pixels.
        if (2 * unknown <= Size(size) * Size(size)) {
            break;
        }
    }
    return c;
}

void BM_AlphaMatting(benchmark::State& state, const BenchCase* c) {
    // unknown_pct divides by width * height, so the count has to leave out the bytes that pad the
    // rows.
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
        // The benchmark is registered with UseManualTime, so this value, in seconds, is the one
        // reported and drives the number of iterations.
        state.SetIterationTime(call.ms / 1000);
        totalMs += call.ms;
        // Google Benchmark requires the loop to be left once SkipWithError has been called.
        if (call.result < 0) {
            state.SkipWithError("AlphaMatting returned an error");
            break;
        }
    }
    // Divides the sum over all iterations by their number, giving the mean per call.
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["ms"] = benchmark::Counter(totalMs, avg);
    state.counters["ms_per_MP"] = benchmark::Counter(totalMs / megapixels, avg);
    state.counters["MP"] = megapixels;
    state.counters["unknown_pct"] = 100.0 * static_cast<double>(unknown) / (megapixels * 1e6);
    // The levels are those of the last call, not a mean over the iterations.
    velorin::test::AddSolverCounters(state, call.levels);
}

// Mean |alpha - truth| over the pixels `trimap` marks unknown (all three the same size).
double MeanUnknownError(const GreyImage& matte, const GreyImage& truth, const GreyImage& trimap) {
    double sum = 0;
    std::size_t n = 0;
    for (int y = 0; y < trimap.height; ++y) {
        for (int x = 0; x < trimap.width; ++x) {
            const std::uint8_t t = trimap.pixels[Size(y) * Size(trimap.stride) + Size(x)];
            // Anything between the two extremes counts as unknown, not just 128.
            if (t != 0 && t != 255) {
                // The bytes are promoted to int before subtracting, so a matte below the truth
                // gives a negative difference and not a wrapped one. For example, 100 against 151
                // adds 51 / 255 = 0.2.
                sum += std::abs(matte.pixels[Size(y) * Size(matte.stride) + Size(x)] -
                                truth.pixels[Size(y) * Size(truth.stride) + Size(x)]) /
                       255.0;
                ++n;
            }
        }
    }
    // Without unknown pixels the mean is 0 and not a division by zero.
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

// A photo-size case: its files and those of the same trimap at the original size.
struct ScaleCase {
    fs::path image, alpha, trimap;
    fs::path smallImage, smallAlpha, smallTrimap;
};

bool Load(const ScaleCase& c, bool small, BgrImage& image, GreyImage& alpha, GreyImage& trimap,
          std::string& error) {
    // The chain stops at the first file that fails, so error speaks of that one.
    return velorin::tools::LoadBgr((small ? c.smallImage : c.image).string(), image, error) &&
           velorin::tools::LoadGrey((small ? c.smallAlpha : c.alpha).string(), alpha, error) &&
           velorin::tools::LoadGrey((small ? c.smallTrimap : c.trimap).string(), trimap, error);
}

// The pictures are loaded inside, so that a run of this case alone shows its own peak.
void BM_Scale(benchmark::State& state, const ScaleCase* c) {
    // One set of buffers serves the small case and then the large one, so the small pictures are
    // not kept beside the large ones while memory is measured.
    BgrImage image;
    GreyImage alpha;
    GreyImage trimap;
    GreyImage matte;
    std::string error;
    if (!Load(*c, true, image, alpha, trimap, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto params = velorin::tools::MatteOptions{}.params;
    // The small run is outside the timed loop; it serves to find the error at the original size.
    velorin::tools::RunMatting(g_AlphaMatting, image, trimap, params, matte);
    // Has to be worked out before the next Load replaces the alpha and the trimap.
    const double reference = MeanUnknownError(matte, alpha, trimap);
    if (!Load(*c, false, image, alpha, trimap, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double totalMs = 0;
    for (auto _ : state) {
        const velorin::tools::MattingCall call =
            velorin::tools::RunMatting(g_AlphaMatting, image, trimap, params, matte);
        state.SetIterationTime(call.ms / 1000);
        totalMs += call.ms;
        if (call.result < 0) {
            state.SkipWithError("AlphaMatting returned an error");
            return;
        }
    }
    // Linux gives ru_maxrss in kilobytes, hence the 1024 below. It includes the pictures held here
    // as well as the library's own memory.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double pixels = image.width * static_cast<double>(image.height);
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["ms"] = benchmark::Counter(totalMs, avg);
    state.counters["MP"] = pixels / 1e6;
    state.counters["peak_B_per_px"] = static_cast<double>(usage.ru_maxrss) * 1024.0 / pixels;
    // 1 means the large picture is matted as well as the small one; 1.2 would mean a mean error 20
    // percent higher. The matte is the one left by the last iteration.
    state.counters["error_ratio"] = MeanUnknownError(matte, alpha, trimap) / reference;
}

// Resets the process's peak resident memory to what it holds now; false where the kernel cannot.
bool ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5\n";
    return static_cast<bool>(clear.flush());
}

// The process's peak resident memory in bytes since the last reset (VmHWM), or 0.
double PeakMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// The matte errors of the case's matte, as velorin-matte and the workbench score it.
void BM_Scores(benchmark::State& state, const ScaleCase* c) {
    BgrImage image;
    GreyImage trimap;
    GreyImage matte;
    velorin::matting::GreyPlane truth;
    std::string error;
    if (!velorin::tools::LoadBgr(c->image.string(), image, error) ||
        !velorin::tools::LoadGrey(c->trimap.string(), trimap, error) ||
        !velorin::tools::LoadUnitGrey(c->alpha.string(), truth, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (velorin::tools::RunMatting(g_AlphaMatting, image, trimap,
                                   velorin::tools::MatteOptions{}.params, matte)
            .result < 0) {
        state.SkipWithError("AlphaMatting returned an error");
        return;
    }
    image = BgrImage{};
    const std::vector<std::uint8_t> packed = velorin::tools::Packed(trimap);
    const velorin::matting::GreyPlane alpha = velorin::tools::ToUnit(matte);
    matte = GreyImage{};
    trimap = GreyImage{};
    const bool peakKnown = ResetPeakMemory();
    velorin::matting::MatteErrors errors;
    for (auto _ : state) {
        errors = velorin::matting::ScoreMatte(alpha, truth, packed);
        benchmark::DoNotOptimize(errors);
    }
    const double pixels = alpha.width * static_cast<double>(alpha.height);
    state.counters["MP"] = pixels / 1e6;
    state.counters["threads"] = omp_get_max_threads();
    if (peakKnown) {
        state.counters["peak_B_per_px"] = PeakMemory() / pixels;
    }
    state.SetLabel(velorin::matting::ErrorsText(errors));
}

// Makes the photo-size cases under `dir` with the shared scripts (deterministic, so made once
// per directory); false with a note when they or their inputs are missing.
bool MakeScaleCases(const fs::path& shared, const fs::path& dir, std::vector<ScaleCase>& cases) {
    const fs::path scripts = shared / "benchmarks";
    const fs::path source = shared / "data/matting/GT04-t1";
    std::error_code ec;
    if (!fs::exists(scripts / "make_scale_cases.py", ec) || !fs::is_directory(source, ec)) {
        std::fprintf(stderr, "matting_bench: no scale cases (%s or %s missing)\n",
                     (scripts / "make_scale_cases.py").string().c_str(), source.string().c_str());
        return false;
    }
    const fs::path strokes = dir / "scribbles";
    const fs::path scale = dir / "scale";
    // This one file stands for the whole set: once it is there, neither script runs again. After a
    // change to the scripts or their inputs, the directory must be removed to get new cases.
    if (!fs::exists(scale / "24mp/scribble.png", ec)) {
        // The order matters, because the second script takes the stroke trimap that the first one
        // writes; && keeps it from running when the first fails. The quotes hold paths with spaces
        // together.
        const std::string make =
            "/usr/bin/python3 '" + (scripts / "make_scribbles.py").string() + "' '" +
            (shared / "data/matting").string() + "' '" + strokes.string() + "' >/dev/null && " +
            "/usr/bin/python3 '" + (scripts / "make_scale_cases.py").string() + "' '" +
            source.string() + "' '" + (strokes / "GT04-t1/trimap.png").string() + "' '" +
            scale.string() + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "matting_bench: making the scale cases failed: %s\n",
                         make.c_str());
            return false;
        }
    }
    // The small picture and its alpha are looked up beside the small trimap, so that folder must
    // hold image.png and alpha.png too.
    const auto add = [&](const std::string& mp, const std::string& trimap,
                         const fs::path& smallTrimap) {
        ScaleCase c;
        c.image = scale / mp / "image.png";
        c.alpha = scale / mp / "alpha.png";
        c.trimap = scale / mp / (trimap + ".png");
        c.smallImage = smallTrimap.parent_path() / "image.png";
        c.smallAlpha = smallTrimap.parent_path() / "alpha.png";
        c.smallTrimap = smallTrimap;
        cases.push_back(c);
    };
    // The order of these three must match the list of names in main, which pairs them by index.
    add("12mp", "scribble", strokes / "GT04-t1/trimap.png");
    add("24mp", "trimap", source / "trimap.png");
    add("24mp", "scribble", strokes / "GT04-t1/trimap.png");
    return true;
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
    static std::vector<ScaleCase> scaleCases;
    const fs::path made = fs::temp_directory_path(ec) / "velorin-matting-bench";
    if (MakeScaleCases(VELORIN_SOURCE_DIR "/../shared", made, scaleCases)) {
        const std::array<const char*, 3> names = {"12mp_scribble", "24mp_trimap", "24mp_scribble"};
        for (std::size_t i = 0; i < scaleCases.size(); ++i) {
            benchmark::RegisterBenchmark((std::string("scale/") + names[i]).c_str(), BM_Scale,
                                         &scaleCases[i])
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
        }
        benchmark::RegisterBenchmark("scores/24mp_trimap", BM_Scores, &scaleCases[1])
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
