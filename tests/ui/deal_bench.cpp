// SPDX-License-Identifier: MIT
// The bench's "处理" on a photo-size picture in the offscreen window: milliseconds from the
// click until it returns with the composite drawn, beside the caption's time and that of a
// stroke's release (which writes its snapshot, before a click can be taken). The picture is
// the 24 MP case of the shared scale scripts (as matting_bench makes it), with a foreground and
// a background stroke painted through the pointer handlers. Run by hand:
//   deal_bench [--picture=PATH] [benchmark flags]
#include "editor/main_window.h"
#include "editor/workspace.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

namespace fs = std::filesystem;
using velorin::editor::FrmTest;

std::string g_Picture; // a BMP the bench can open

// A drag with one button along a straight line, in display coordinates of PicSrc; returns the
// milliseconds of the release, which writes the stroke snapshot.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from x, y to x, y
double Stroke(velorin::editor::Workspace& ws, int button, float x0, float y0, float x1, float y1) {
    ws.PicSrc_MouseDown(button, 0, x0, y0);
    constexpr int kSteps = 40;
    for (int i = 1; i <= kSteps; ++i) {
        const float t = static_cast<float>(i) / kSteps;
        ws.PicSrc_MouseMove(button, 0, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t);
    }
    const auto start = std::chrono::steady_clock::now();
    ws.PicSrc_MouseUp(button, 0, x1, y1);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The caption's milliseconds, "Velorin: 用时12.5ms" -> 12.5.
double CaptionMs(const QString& caption) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("用时([0-9]+)[^0-9]?([0-9]*)ms")).match(caption);
    return m.hasMatch() ? (m.captured(1) + "." + m.captured(2)).toDouble() : 0.0;
}

void BM_Deal(benchmark::State& state) {
    FrmTest window;
    window.show();
    velorin::editor::Workspace& ws = window.Ws();
    ws.LoadImageFile(g_Picture);
    if (ws.m_Image->Width() < 1000) {
        state.SkipWithError("the picture did not load");
        return;
    }
    // Foreground along the middle of the fur ball, background along the top edge.
    const auto w = static_cast<float>(ws.m_ShowWidth);
    const auto h = static_cast<float>(ws.m_ShowHeight);
    const double strokeEndMs = (Stroke(ws, 1, 0.35F * w, 0.5F * h, 0.65F * w, 0.55F * h) +
                                Stroke(ws, 2, 0.05F * w, 0.04F * h, 0.95F * w, 0.04F * h)) /
                               2;
    auto* deal = window.findChild<QPushButton*>("CmdDeal");
    double captionMs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QTest::mouseClick(deal, Qt::LeftButton);
        const auto end = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(end - start).count();
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        captionMs += CaptionMs(window.windowTitle());
        QApplication::processEvents();
    }
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["click_ms"] = benchmark::Counter(totalMs, avg);
    state.counters["caption_ms"] = benchmark::Counter(captionMs, avg);
    state.counters["stroke_end_ms"] = strokeEndMs;
    state.counters["MP"] = ws.m_Image->Width() * static_cast<double>(ws.m_Image->Height()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    benchmark::Initialize(&argc, argv);
    std::string source =
        (fs::temp_directory_path() / "velorin-matting-bench/scale/24mp/image.png").string();
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    for (const std::string arg : args.subspan(1)) {
        if (arg.rfind("--picture=", 0) == 0) {
            source = arg.substr(10);
        } else {
            std::fprintf(stderr, "deal_bench: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QImage picture(QString::fromStdString(source));
    if (picture.isNull()) {
        std::fprintf(stderr,
                     "deal_bench: no picture at %s; run matting_bench once to make the scale "
                     "cases, or give --picture=PATH\n",
                     source.c_str());
        return 1;
    }
    // The bench opens BMP and JPEG; a BMP keeps every pixel.
    g_Picture = dir.filePath(QStringLiteral("picture.bmp")).toStdString();
    if (!picture.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(g_Picture))) {
        std::fprintf(stderr, "deal_bench: cannot write %s\n", g_Picture.c_str());
        return 1;
    }
    // Stroke snapshots go to the temporary folder, not the user's state folder.
    qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());
    benchmark::RegisterBenchmark("deal/24mp_two_strokes", BM_Deal)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
