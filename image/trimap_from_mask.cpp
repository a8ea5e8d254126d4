// SPDX-License-Identifier: MIT
#include "image/trimap_from_mask.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace velorin::image {

namespace {

std::size_t Size(int v) {
    return static_cast<std::size_t>(v);
}

// Marks unknown every pixel of the side `target` (255 or 0) whose squared distance to the
// nearest pixel of the other side is at most limit. An exact Euclidean distance transform in
// two passes (Felzenszwalb and Huttenlocher, "Distance Transforms of Sampled Functions"): the
// distance to the nearest seed along each column, then along each row the lower envelope of the
// parabolas those distances make.
void MarkBand(std::vector<std::uint8_t>& trimap, int width, int height, std::uint8_t target,
              double limit) {
    constexpr int kNone = std::numeric_limits<int>::max();
    constexpr double kFar = 1e20; // squared distance of a column without a seed
    std::vector<int> column(trimap.size());
    const auto w = Size(width);
    // Seeds are the pixels of the other side, which no earlier call has marked unknown.
    for (std::size_t x = 0; x < w; ++x) {
        column[x] = trimap[x] == target ? kNone : 0;
    }
    const auto rowOf = [w](auto& plane, std::size_t y) {
        return std::span(plane).subspan(y * w, w);
    };
    for (std::size_t y = 1; y < Size(height); ++y) {
        const std::span<const int> above = rowOf(column, y - 1);
        const std::span<int> here = rowOf(column, y);
        const std::span<const std::uint8_t> row = rowOf(trimap, y);
        for (std::size_t x = 0; x < w; ++x) {
            here[x] = row[x] != target ? 0 : (above[x] == kNone ? kNone : above[x] + 1);
        }
    }
    for (std::size_t y = Size(height) - 1; y-- > 0;) {
        const std::span<const int> below = rowOf(column, y + 1);
        const std::span<int> here = rowOf(column, y);
        for (std::size_t x = 0; x < w; ++x) {
            if (below[x] != kNone) {
                here[x] = std::min(here[x], below[x] + 1);
            }
        }
    }
    std::vector<double> f(w);
    std::vector<int> v(w);
    std::vector<double> z(w + 1);
    for (std::size_t y = 0; y < Size(height); ++y) {
        const std::span<std::uint8_t> row = rowOf(trimap, y);
        if (std::find(row.begin(), row.end(), target) == row.end()) {
            continue;
        }
        const std::span<const int> dy = rowOf(column, y);
        for (std::size_t x = 0; x < w; ++x) {
            f[x] = dy[x] == kNone ? kFar : static_cast<double>(dy[x]) * dy[x];
        }
        // The parabolas of the lower envelope, v, and where each takes over from the last, z.
        std::size_t k = 0;
        v[0] = 0;
        z[0] = -std::numeric_limits<double>::infinity();
        z[1] = std::numeric_limits<double>::infinity();
        const auto meet = [&](int q, int p) {
            const auto qq = static_cast<double>(q);
            const auto pp = static_cast<double>(p);
            return ((f[Size(q)] + qq * qq) - (f[Size(p)] + pp * pp)) / (2 * qq - 2 * pp);
        };
        for (int q = 1; q < width; ++q) {
            double s = meet(q, v[k]);
            while (s <= z[k]) {
                --k;
                s = meet(q, v[k]);
            }
            ++k;
            v[k] = q;
            z[k] = s;
            z[k + 1] = std::numeric_limits<double>::infinity();
        }
        k = 0;
        for (int q = 0; q < width; ++q) {
            while (z[k + 1] < q) {
                ++k;
            }
            const double d = q - v[k];
            if (row[Size(q)] == target && d * d + f[Size(v[k])] <= limit) {
                row[Size(q)] = kMaskTrimapUnknown;
            }
        }
    }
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
    const double limit = static_cast<double>(band.pixels) * band.pixels;
    // Background first: its seeds are all the foreground, none of it unknown yet. Then the
    // foreground, whose seeds are the background, the band just marked included.
    MarkBand(trimap, width, height, 0, limit);
    MarkBand(trimap, width, height, 255, limit);
    return trimap;
}

} // namespace velorin::image
