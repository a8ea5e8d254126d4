// SPDX-License-Identifier: MIT
// The rays' distance maps: the chessboard distance to the nearest match, cells outside the plane
// matching, capped at 255, against a search over every cell.
#include "libvelorin/distance.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::test {
namespace {

struct DistanceCase {
    int width;
    int height;
    int matchesPerThousand; // of the cells, at random
};

class DistanceTest : public testing::TestWithParam<DistanceCase> {};

TEST_P(DistanceTest, IsTheChessboardDistanceToTheNearestMatchOrTheOutside) {
    const int w = GetParam().width;
    const int h = GetParam().height;
    const int perThousand = GetParam().matchesPerThousand;
    std::mt19937 random(static_cast<unsigned>(w * 1000 + h));
    std::vector<std::uint8_t> match(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::vector<std::pair<int, int>> matches;
    for (std::size_t i = 0; i < match.size(); ++i) {
        match[i] = static_cast<int>(random() % 1000) < perThousand ? 1 : 0;
        if (match[i] != 0) {
            matches.emplace_back(static_cast<int>(i % static_cast<std::size_t>(w)),
                                 static_cast<int>(i / static_cast<std::size_t>(w)));
        }
    }
    const auto at = [&](int x, int y) {
        return match[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                     static_cast<std::size_t>(x)];
    };
    const lib::Plane<std::uint8_t> d =
        lib::DistanceTo(w, h, [&](int y, std::span<std::uint8_t> flags) {
            for (int x = 0; x < w; ++x) {
                flags[static_cast<std::size_t>(x)] = at(x, y);
            }
        });
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int expected = std::min({x + 1, y + 1, w - x, h - y});
            for (const auto& [qx, qy] : matches) {
                expected = std::min(expected, std::max(std::abs(qx - x), std::abs(qy - y)));
            }
            ASSERT_EQ(d(x, y), std::min(expected, 255)) << "at " << x << ", " << y;
        }
    }
}

// Widths around the 16 cells the rows' chains take at once; long rows without matches pass the
// cap of 255.
INSTANTIATE_TEST_SUITE_P(Planes, DistanceTest,
                         testing::Values(DistanceCase{1, 1, 0}, DistanceCase{1, 9, 100},
                                         DistanceCase{15, 7, 30}, DistanceCase{16, 5, 30},
                                         DistanceCase{17, 6, 30}, DistanceCase{33, 9, 10},
                                         DistanceCase{47, 4, 0}, DistanceCase{40, 40, 5},
                                         DistanceCase{600, 3, 1}, DistanceCase{700, 600, 0}));

} // namespace
} // namespace velorin::test
