// SPDX-License-Identifier: MIT
// One pointer step of a stroke on a 24-megapixel photograph shown at 600 x 400: the stroke
// painted and PicSrc's backing image redrawn. Run by hand, not by ctest.
#include "editor/workspace.h"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using velorin::editor::Point;
using velorin::editor::Workspace;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

bool SetUp(Workspace& ws) {
    if (!ws.m_Image->CreateNewImage(kWidth, kHeight)) {
        return false;
    }
    auto px = ws.m_Image->Pixels();
    for (std::size_t i = 0; i < px.size(); ++i) {
        px[i] = static_cast<std::uint8_t>(i * 13 + i / 7);
    }
    ws.m_Pristine = ws.m_Image->Clone();
    if (!ws.m_Result.CreateNewImage(kWidth, kHeight)) {
        return false;
    }
    ws.m_Result.FillGray();
    ws.m_TrimapStride = (kWidth + 3) & ~3;
    ws.m_Trimap.assign(static_cast<std::size_t>(ws.m_TrimapStride) * kHeight, 127);
    ws.m_ZoomFactor = 0.1;
    ws.m_ShowWidth = 600;
    ws.m_ShowHeight = 400;
    ws.m_PenSize = 50;
    return ws.PicSrc.Backing.Resize(600, 400, 255, 255, 255) && ws.HasPicture();
}

// A path bouncing inside the view in steps of exactly 30 display pixels (24 across, 18 down).
std::vector<Point> Zigzag(std::size_t steps) {
    std::vector<Point> path;
    Point p{20, 20};
    int dx = 24;
    int dy = 18;
    for (std::size_t i = 0; i < steps; ++i) {
        path.push_back(p);
        if (p.x + dx < 10 || p.x + dx > 590) {
            dx = -dx;
        }
        if (p.y + dy < 10 || p.y + dy > 390) {
            dy = -dy;
        }
        p = {p.x + dx, p.y + dy};
    }
    return path;
}

void BM_PointerStep(benchmark::State& state) {
    Workspace ws;
    if (!SetUp(ws)) {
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
    if (!SetUp(ws)) {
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
