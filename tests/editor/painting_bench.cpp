// SPDX-License-Identifier: MIT
// The workbench's painting on a 24-megapixel photograph in a 600 x 400 pane: a pointer step
// zoomed in, undo of a stroke, the history of 100 strokes, a fill of half the picture. Each
// includes redrawing the pane pixels that changed. Run by hand, not by ctest.
#include "editor/trimap_painter.h"
#include "editor/view_render.h"
#include "editor/view_transform.h"
#include "large_picture.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace velorin::editor;
using bench::kShownHeight;
using bench::kShownWidth;

constexpr int kRadius = 50;

// The picture, its painter and the working view's pane.
struct Scene {
    Workspace Ws;
    TrimapPainter Painter{Ws};
    ViewTransform View;
    std::vector<std::uint8_t> Pane =
        std::vector<std::uint8_t>(static_cast<std::size_t>(3 * kShownWidth * kShownHeight));

    bool SetUp() {
        if (!bench::SetUpLargePicture(Ws)) {
            return false;
        }
        Painter.Reset();
        View.SetPane(kShownWidth, kShownHeight);
        View.SetPicture(bench::kWidth, bench::kHeight);
        return true;
    }

    // What the widget does after a change: the pane pixels over the changed image pixels.
    void Redraw(const PixelRect& changed) {
        const velorin::image::Cimage& img = *Ws.m_Image;
        RenderView(View, {img.Pixels(), img.Stride(), img.Width(), img.Height(), 3},
                   {Pane, 3 * kShownWidth, kShownWidth, kShownHeight}, View.ScreenRectOf(changed),
                   {});
    }

    // A stroke as the benchmark's figures count it: 30 steps of 30 display pixels, fitted.
    void FittedStroke(Pen pen, Point start) {
        const std::vector<Point> path = bench::Zigzag(31, start);
        Redraw(Painter.BeginStroke(pen, kRadius, View.ToImage(path[0].x, path[0].y)));
        for (std::size_t i = 1; i < path.size(); ++i) {
            Redraw(Painter.StrokeTo(View.ToImage(path[i].x, path[i].y)));
        }
        Painter.EndStroke();
    }
};

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void ReportMedian(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) {
        return;
    }
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
}

// 4 screen pixels per image pixel, 40 times the fitted view: steps of 30 display pixels to and
// fro along the pane's middle row, a stroke per sweep, the buttons taking turns.
void BM_ZoomedPointerStep(benchmark::State& state) {
    const auto scene = std::make_unique<Scene>();
    if (!scene->SetUp()) {
        state.SkipWithError("no memory for the picture");
        return;
    }
    scene->View.SetScaleAbout(kShownWidth / 2.0, kShownHeight / 2.0, 4);
    const int y = kShownHeight / 2;
    std::vector<double> ms;
    int x = 0;
    int dx = 30;
    int button = 1;
    std::ignore = scene->Painter.BeginStroke({button, false}, kRadius, scene->View.ToImage(x, y));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (x + dx < 0 || x + dx >= kShownWidth) {
            dx = -dx;
            button = 3 - button;
            scene->Painter.EndStroke();
            std::ignore =
                scene->Painter.BeginStroke({button, false}, kRadius, scene->View.ToImage(x, y));
        }
        x += dx;
        scene->Redraw(scene->Painter.StrokeTo(scene->View.ToImage(x, y)));
        benchmark::ClobberMemory();
        ms.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
    }
    ReportMedian(state, ms);
}

// Undo of one stroke (and its redraw), redone untimed before the next.
void BM_UndoStroke(benchmark::State& state) {
    const auto scene = std::make_unique<Scene>();
    if (!scene->SetUp()) {
        state.SkipWithError("no memory for the picture");
        return;
    }
    scene->FittedStroke({2, false}, {300, 30});
    scene->FittedStroke({1, false}, {20, 20});
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene->Redraw(scene->Painter.Undo());
        benchmark::ClobberMemory();
        const double undo = Milliseconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(undo / 1000);
        ms.push_back(undo);
        scene->Redraw(scene->Painter.Redo());
    }
    ReportMedian(state, ms);
}

// 100 strokes in the history, each from its own start and with the buttons taking turns, so
// that each changes what the one before painted.
void BM_HistoryOf100Strokes(benchmark::State& state) {
    for (auto _ : state) {
        const auto scene = std::make_unique<Scene>();
        if (!scene->SetUp()) {
            state.SkipWithError("no memory for the picture");
            return;
        }
        for (int i = 0; i < 100; ++i) {
            scene->FittedStroke({1 + i % 2, false}, {20 + (i * 37) % 540, 20 + (i * 23) % 340});
        }
        state.counters["steps"] = static_cast<double>(scene->Painter.History().UndoCount());
        state.counters["history_MB"] =
            static_cast<double>(scene->Painter.History().Bytes()) / (1 << 20);
        // The copy of the trimap that tells a step's changes, one byte a pixel, apart from it.
        state.counters["trimap_copy_MB"] =
            static_cast<double>(scene->Ws.m_Trimap.size()) / (1 << 20);
    }
}

// A free outline around the left half of the picture, filled with the buttons taking turns so
// that every fill changes all its pixels; includes the step's record and the redraw.
void BM_FillHalf(benchmark::State& state) {
    const auto scene = std::make_unique<Scene>();
    if (!scene->SetUp()) {
        state.SkipWithError("no memory for the picture");
        return;
    }
    std::vector<Vertex> outline;
    for (int y = 0; y < bench::kHeight; y += 40) { // a wavering right side, 100 points
        outline.push_back({bench::kWidth / 2 + (y / 40 % 2 == 0 ? 3 : -3), y});
    }
    outline.push_back({bench::kWidth / 2, bench::kHeight - 1});
    outline.push_back({0, bench::kHeight - 1});
    outline.push_back({0, 0});
    std::vector<double> ms;
    int button = 1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene->Redraw(scene->Painter.Fill({button, false}, outline));
        benchmark::ClobberMemory();
        const double fill = Milliseconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(fill / 1000);
        ms.push_back(fill);
        button = 3 - button;
    }
    ReportMedian(state, ms);
}

// The edge brush along the edge between a foreground left half and a background right half
// (one fill each, untimed): a stroke step of 30 display pixels fitted, down the edge, at the
// radius given in image pixels. Each step works out the distances around its stretch.
void BM_EdgeBrushStep(benchmark::State& state) {
    const auto scene = std::make_unique<Scene>();
    if (!scene->SetUp()) {
        state.SkipWithError("no memory for the picture");
        return;
    }
    const int half = bench::kWidth / 2;
    std::ignore = scene->Painter.Fill(
        {1, false}, std::vector<Vertex>{
                        {0, 0}, {half - 1, 0}, {half - 1, bench::kHeight}, {0, bench::kHeight}});
    std::ignore =
        scene->Painter.Fill({2, false}, std::vector<Vertex>{{half, 0},
                                                            {bench::kWidth, 0},
                                                            {bench::kWidth, bench::kHeight},
                                                            {half, bench::kHeight}});
    const auto radius = static_cast<int>(state.range(0));
    const double x = scene->View.ToScreenX(half);
    double y = 0;
    std::vector<double> ms;
    std::ignore = scene->Painter.BeginStroke(
        {1, false}, radius, scene->View.ToImage(static_cast<int>(x), 0), BrushMode::Edge);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        y = y + 30 >= kShownHeight ? 0 : y + 30;
        scene->Redraw(
            scene->Painter.StrokeTo(scene->View.ToImage(static_cast<int>(x), static_cast<int>(y))));
        benchmark::ClobberMemory();
        ms.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
    }
    scene->Painter.EndStroke();
    ReportMedian(state, ms);
}

BENCHMARK(BM_ZoomedPointerStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UndoStroke)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryOf100Strokes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillHalf)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeBrushStep)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
