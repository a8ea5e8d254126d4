// SPDX-License-Identifier: MIT
#pragma once

#include "libvelorin/plane.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace velorin::lib {

// Chessboard distance of every cell of a w x h plane to the nearest matching cell, capped at
// 255, where every cell outside the plane counts as a match: for a plane covering the image, a
// lower bound on the distance to the nearest such pixel. matchRow(y, flags) sets flags[x] to 1
// where cell (x, y) matches and to 0 elsewhere; it is called once for every row, in order. Two
// raster passes; in each row the part coming from the row before and the matches are taken for
// all cells at once (vectorised), leaving only the short chain along the row.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): width, height as everywhere
template <class MatchRow> Plane<std::uint8_t> DistanceTo(int w, int h, MatchRow matchRow) {
    // NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic): rows within the border
    Plane<std::uint8_t> d(w, h, 0); // the border stays 0: outside the plane
    std::vector<std::uint8_t> next(static_cast<std::size_t>(w));
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(w));
    std::uint8_t* from = next.data();
    // One more than the nearest of the three cells of row `row` around each cell of the row
    // being filled, capped.
    const auto step = [&](int row) {
        const std::uint8_t* r = &d(0, row);
        for (int x = 0; x < w; ++x) {
            const int m = std::min(std::min(r[x - 1], r[x]), r[x + 1]);
            from[x] = static_cast<std::uint8_t>(std::min(m + 1, 255));
        }
    };
    for (int y = 0; y < h; ++y) {
        step(y - 1);
        matchRow(y, std::span<std::uint8_t>(flags));
        for (int x = 0; x < w; ++x) {
            from[x] = flags[static_cast<std::size_t>(x)] != 0 ? 0 : from[x];
        }
        std::uint8_t* row = &d(0, y);
        for (int x = 0; x < w; ++x) {
            row[x] = static_cast<std::uint8_t>(std::min(row[x - 1] + 1, static_cast<int>(from[x])));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        step(y + 1);
        std::uint8_t* row = &d(0, y);
        for (int x = w - 1; x >= 0; --x) {
            const int v = std::min(std::min(static_cast<int>(row[x]), static_cast<int>(from[x])),
                                   row[x + 1] + 1);
            row[x] = static_cast<std::uint8_t>(v);
        }
    }
    // NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    return d;
}

} // namespace velorin::lib
