// SPDX-License-Identifier: MIT
// The exact distance transform against a brute-force search.
#include "image/distance_transform.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::image {
namespace {

// Each case marks its sources in a byte mask, runs the transform once, and compares every pixel
// with the smallest squared distance found by trying all sources. The comparison is exact because
// both sides stay in integers.
struct Point {
    int x;
    int y;
};

struct DistanceCase {
    const char* name;
    int width;
    int height;
    std::vector<Point> sources;
};

// Row-major position: (11, 2) in a picture 13 wide is 2 * 13 + 11 = 37.
std::size_t Index(int x, int y, int width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
}

TEST(SquaredDistances, EqualABruteForceSearch) {
    const std::vector<DistanceCase> cases = {
        {"no source", 5, 4, {}},
        {"one corner", 7, 5, {{0, 0}}},
        {"one row", 9, 1, {{2, 0}, {7, 0}}},
        {"one column", 1, 8, {{0, 5}}},
        {"scattered, far rows without any", 13, 11, {{3, 1}, {11, 2}, {0, 9}, {6, 6}, {7, 6}}},
    };
    for (const DistanceCase& c : cases) {
        std::vector<std::uint8_t> source(
            static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height), 0);
        for (const Point& v : c.sources) {
            source[Index(v.x, v.y, c.width)] = 1;
        }
        const std::vector<std::int64_t> d = SquaredDistances(source, c.width, c.height);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // With no sources the inner loop never runs, so kNoSource itself is the expected
                // value everywhere; otherwise any real distance must be below it to win the
                // minimum.
                std::int64_t best = kNoSource;
                for (const Point& v : c.sources) {
                    const std::int64_t dx = v.x - x;
                    const std::int64_t dy = v.y - y;
                    best = std::min(best, dx * dx + dy * dy);
                }
                ASSERT_EQ(d[Index(x, y, c.width)], best) << c.name << " at " << x << ", " << y;
            }
        }
    }
}

} // namespace
} // namespace velorin::image
