// SPDX-License-Identifier: MIT
// ShowMask over whole pictures; run by hand, not by ctest.
#include "image/cimage.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

// Times ShowMask on a picture of the given width and height, with the allocation and filling done
// before the timed loop. The picture is composited in place and not restored, so each pass works
// on the output of the one before, under the same mask. Throughput is reported in pixels.
void BM_ShowMask(benchmark::State& state) {
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    velorin::image::Cimage img;
    if (!img.CreateNewImage(width, height)) {
        state.SkipWithError("no memory for the picture");
        return;
    }
    const int maskStride = (width + 3) & ~3;
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(maskStride) *
                                   static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < mask.size(); ++i) {
        // The product is cut to a byte, and as 37 is odd, every 256 bytes in a row contain each
        // opacity once.
        mask[i] = static_cast<std::uint8_t>(i * 37);
    }
    for (std::size_t i = 0; i < img.Pixels().size(); ++i) {
        img.Pixels()[i] = static_cast<std::uint8_t>(i * 11);
    }
    for (auto _ : state) {
        img.ShowMask(mask, maskStride);
        benchmark::DoNotOptimize(img.Pointer());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

// 600 x 600 is the fitted view; 6000 x 4000 is a 24-megapixel photograph.
BENCHMARK(BM_ShowMask)
    ->Args({600, 600})
    ->Args({6000, 4000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
