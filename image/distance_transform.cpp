// SPDX-License-Identifier: MIT
#include "image/distance_transform.h"

#include <algorithm>
#include <cstddef>

namespace velorin::image {

namespace {

// Computes squared distances in two phases: passes down and up the columns leave in g the distance
// to the nearest source within the column, then each row merges these through the lowest of a set
// of parabolas. ForEachDistanceRow does the work and SquaredDistances gathers its rows into one
// plane; source must hold width * height bytes. FloorDiv rounds down where plain division rounds
// towards zero, so -7 / 2 gives -4, which keeps parabola crossings left of column 0 in the right
// place.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

void ForEachDistanceRow(std::span<const std::uint8_t> source, int width, int height,
                        const DistanceRowFn& onRow) {
    if (width <= 0 || height <= 0) {
        return;
    }
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    // Further than any real distance, yet small enough to square and add without overflow.
    const auto far = static_cast<std::int64_t>(w + h);
    // Down and up each column, a row at a time so the passes read memory in order: the distance
    // to the nearest source in that column (32 bits: a column is never 2^31 pixels long).
    std::vector<std::int32_t> g(w * h);
    // Stops at INT32_MAX - 1 so that the + 1 in both passes still fits in 32 bits.
    const auto capped = static_cast<std::int32_t>(std::min<std::int64_t>(far, INT32_MAX - 1));
    for (std::size_t x = 0; x < w; ++x) {
        g[x] = source[x] != 0 ? 0 : capped;
    }
    for (std::size_t y = 1; y < h; ++y) {
        const std::size_t row = y * w;
        for (std::size_t x = 0; x < w; ++x) {
            g[row + x] = source[row + x] != 0 ? 0 : std::min(capped, g[row - w + x] + 1);
        }
    }
    // The last row is final after the downward pass, so this starts one above it and does nothing
    // when h is 1. A column 0, 0, 1, 0 of a one-pixel-wide image has far = 5: it reads 5, 5, 0, 1
    // after the first pass and 2, 1, 0, 1 after this one.
    for (std::size_t y = h - 1; y-- > 0;) {
        const std::size_t row = y * w;
        for (std::size_t x = 0; x < w; ++x) {
            g[row + x] = std::min(g[row + x], g[row + w + x] + 1);
        }
    }
    // Along each row: the lowest of the parabolas (x - u)^2 + g(u)^2.
    std::vector<std::int64_t> s(w);
    std::vector<std::int64_t> t(w);
    std::vector<std::int64_t> out(w);
    for (std::size_t y = 0; y < h; ++y) {
        const auto row = std::span<const std::int32_t>(g).subspan(y * w, w);
        const auto f = [row](std::int64_t x, std::int64_t u) {
            const std::int64_t gu = row[static_cast<std::size_t>(u)];
            return (x - u) * (x - u) + gu * gu;
        };
        // For i < u, the last x where the parabola of i is no higher than that of u. With i = 0,
        // gi = 0, u = 3, gu = 1 it is 10 / 6 = 1: at x = 1 the values are 1 and 5, at x = 2 they
        // are 4 and 2.
        const auto sep = [row](std::int64_t i, std::int64_t u) {
            const std::int64_t gi = row[static_cast<std::size_t>(i)];
            const std::int64_t gu = row[static_cast<std::size_t>(u)];
            return FloorDiv(u * u - i * i + gu * gu - gi * gi, 2 * (u - i));
        };
        // s[0..q] holds the columns whose parabolas are lowest somewhere, from left to right, and
        // t[k] the first x where s[k] takes over.
        std::ptrdiff_t q = 0;
        s[0] = 0;
        t[0] = 0;
        const auto n = static_cast<std::int64_t>(w);
        for (std::int64_t u = 1; u < n; ++u) {
            // A column already beaten by u at its own starting point is beaten everywhere to the
            // right as well, so it is dropped.
            while (q >= 0 && f(t[static_cast<std::size_t>(q)], s[static_cast<std::size_t>(q)]) >
                                 f(t[static_cast<std::size_t>(q)], u)) {
                --q;
            }
            if (q < 0) {
                q = 0;
                s[0] = u;
            } else {
                const std::int64_t at = 1 + sep(s[static_cast<std::size_t>(q)], u);
                // A parabola that takes over only beyond the last pixel is not stored.
                if (at < n) {
                    ++q;
                    s[static_cast<std::size_t>(q)] = u;
                    t[static_cast<std::size_t>(q)] = at;
                }
            }
        }
        // Walks right to left so q can step down whenever u reaches the start of a segment; t[0]
        // is 0, so q runs out only as the loop ends.
        for (std::int64_t u = n - 1; u >= 0; --u) {
            const std::int64_t d = f(u, s[static_cast<std::size_t>(q)]);
            // Real results stay below far * far: in a 4 x 3 image the largest is 9 + 4 = 13
            // against 49.
            out[static_cast<std::size_t>(u)] = d >= far * far ? kNoSource : d;
            if (u == t[static_cast<std::size_t>(q)]) {
                --q;
            }
        }
        onRow(static_cast<int>(y), out);
    }
}

std::vector<std::int64_t> SquaredDistances(std::span<const std::uint8_t> source, int width,
                                           int height) {
    const auto w = static_cast<std::size_t>(width > 0 ? width : 0);
    const auto h = static_cast<std::size_t>(height > 0 ? height : 0);
    // A non-positive size gives an empty vector, and the call below then delivers no rows.
    std::vector<std::int64_t> out(w * h, kNoSource);
    ForEachDistanceRow(source, width, height, [&](int y, std::span<const std::int64_t> row) {
        std::copy(row.begin(), row.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(w));
    });
    return out;
}

} // namespace velorin::image
