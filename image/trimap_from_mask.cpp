// SPDX-License-Identifier: MIT
#include "image/trimap_from_mask.h"

#include "image/distance_transform.h"

#include <algorithm>
#include <cstddef>

namespace velorin::image {

namespace {

std::size_t Size(int v) {
    return static_cast<std::size_t>(v);
}

// Marks unknown every pixel of the side `target` (255 or 0) whose squared distance to the
// nearest pixel not of that side is at most limit.
void MarkBand(std::vector<std::uint8_t>& trimap, int width, int height, std::uint8_t target,
              std::int64_t limit) {
    std::vector<std::uint8_t> seeds(trimap.size());
    std::transform(trimap.begin(), trimap.end(), seeds.begin(),
                   [target](std::uint8_t t) { return t != target ? 1 : 0; });
    const auto w = Size(width);
    ForEachDistanceRow(seeds, width, height, [&](int y, std::span<const std::int64_t> d) {
        const std::span<std::uint8_t> row = std::span(trimap).subspan(Size(y) * w, w);
        for (std::size_t x = 0; x < w; ++x) {
            if (row[x] == target && d[x] <= limit) {
                row[x] = kMaskTrimapUnknown;
            }
        }
    });
}

} // namespace

std::vector<std::uint8_t> TrimapFromMask(std::span<const std::uint8_t> mask, int width, int height,
                                         MaskBand band) {
    if (width <= 0 || height <= 0 || mask.size() != Size(width) * Size(height)) {
        return {};
    }
    const double cut = band.split * 255;
    std::vector<std::uint8_t> trimap(mask.size());
    std::transform(mask.begin(), mask.end(), trimap.begin(),
                   [cut](std::uint8_t m) { return m > cut ? 255 : 0; });
    if (band.pixels <= 0) {
        return trimap;
    }
    const auto limit = static_cast<std::int64_t>(band.pixels) * band.pixels;
    // Background first: its seeds are all the foreground, none of it unknown yet. Then the
    // foreground, whose seeds are the background, the band just marked included.
    MarkBand(trimap, width, height, 0, limit);
    MarkBand(trimap, width, height, 255, limit);
    return trimap;
}

} // namespace velorin::image
