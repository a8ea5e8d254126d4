// SPDX-License-Identifier: MIT
// One pointer step of a stroke on a 24-megapixel photograph shown at 600 x 400: the stroke
// painted and PicSrc's backing image redrawn. Run by hand, not by ctest.
#include "editor/workspace.h"
#include "large_picture.h"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using velorin::editor::Point;
using velorin::editor::Workspace;
using velorin::editor::bench::SetUpLargePicture;
using velorin::editor::bench::Zigzag;

void BM_PointerStep(benchmark::State& state) {
    Workspace ws;
    if (!SetUpLargePicture(ws)) {
        state.SkipWithError("no memory for the picture");
        return;
    }
    const std::vector<Point> path = Zigzag(1000);
    std::size_t i = 0;
    for (auto _ : state) {
        // Alternate the buttons by sweep so that steps keep repainting earlier marks.
        const std::size_t steps = path.size() - 1;
        ws.m_Button = (i / steps) % 2 == 0 ? 1 : 2;
        const std::size_t k = i % steps;
        ws.PaintStroke(path[k], path[k + 1], ws.m_PenSize);
        benchmark::DoNotOptimize(ws.m_Trimap.data());
        benchmark::ClobberMemory();
        ++i;
    }
}

// The redraw alone, to tell the brush's share of a step from the stretch's.
void BM_RedrawSrc(benchmark::State& state) {
    Workspace ws;
    if (!SetUpLargePicture(ws)) {
        state.SkipWithError("no memory for the picture");
        return;
    }
    for (auto _ : state) {
        ws.RedrawSrc();
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_PointerStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawSrc)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
