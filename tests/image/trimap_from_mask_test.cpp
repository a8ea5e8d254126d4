// SPDX-License-Identifier: MIT
// The trimap made from a mask against the band's definition worked out pixel pair by pixel pair.
#include "image/trimap_from_mask.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using velorin::image::kMaskTrimapUnknown;
using velorin::image::TrimapFromMask;

namespace {

// Unknown where some pixel of the other side lies within `band`, by trying every pair.
std::vector<std::uint8_t> BruteForce(const std::vector<std::uint8_t>& mask, int width,
                                     velorin::image::MaskBand band) {
    // The height is not passed in; it follows from the mask's size, which must be a whole number
    // of rows.
    const auto height = static_cast<int>(mask.size()) / width;
    const int reach = band.pixels;
    std::vector<std::uint8_t> trimap(mask.size());
    const auto at = [width](int x, int y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x);
    };
    // Strictly above the split: at 0.5 the limit is 127.5, so 127 is background and 128
    // foreground; at 0.2 the limit is 51.
    const auto fg = [&](int x, int y) { return mask[at(x, y)] > band.split * 255; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool near = false;
            for (int v = 0; v < height && !near; ++v) {
                for (int u = 0; u < width && !near; ++u) {
                    // Squared lengths avoid a root and keep the edge inclusive. With a band of 3,
                    // an offset of (2, 2) gives 8 and counts, (3, 0) gives 9 and counts, (3, 1)
                    // gives 10 and does not. With a band of 0 only the pixel itself is in reach,
                    // and it is never on the other side.
                    near = fg(u, v) != fg(x, y) &&
                           (u - x) * (u - x) + (v - y) * (v - y) <= reach * reach;
                }
            }
            trimap[at(x, y)] = near ? kMaskTrimapUnknown : (fg(x, y) ? 255 : 0);
        }
    }
    return trimap;
}

struct MaskCase {
    std::string name;
    int width;
    int height;
    int band;
    double split;
    int fill; // percentage of foreground among random values, -1 for a soft ramp
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failures instead of its raw bytes.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

class TrimapFromMaskCases : public ::testing::TestWithParam<MaskCase> {};

} // namespace

TEST_P(TrimapFromMaskCases, MatchesTheBruteForceBand) {
    const MaskCase& c = GetParam();
    // Seeded from the case's own numbers, so a failure repeats on every run; the generator lives
    // outside the loop, so the four rounds get different masks.
    std::mt19937 random(static_cast<unsigned>(c.width * 131 + c.height * 7 + c.band));
    for (int round = 0; round < 4; ++round) {
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(c.width) *
                                       static_cast<std::size_t>(c.height));
        for (std::size_t i = 0; i < mask.size(); ++i) {
            const auto x = static_cast<int>(i) % c.width;
            if (c.fill < 0) {
                // The ramp climbs from 0 to 255 across the row with noise of 0 to 59 added. Sums
                // past 255 wrap to dark values, as 255 + 1 gives 0, which adds edges near the
                // right side. The max keeps a one-pixel width from dividing by zero.
                mask[i] = static_cast<std::uint8_t>(
                    (x * 255 / std::max(1, c.width - 1) + static_cast<int>(random() % 60)) % 256);
            } else {
                // A fill of 3 accepts the draws 0, 1 and 2 out of 100, so about 3 percent of
                // pixels are foreground.
                mask[i] = static_cast<int>(random() % 100) < c.fill ? 255 : 0;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(TrimapFromMask(mask, c.width, c.height, {c.band, c.split}),
                  BruteForce(mask, c.width, {c.band, c.split}));
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, TrimapFromMaskCases,
                         ::testing::Values(MaskCase{"sparse_band3", 23, 17, 3, 0.5, 3},
                                           MaskCase{"half_band1", 19, 21, 1, 0.5, 50},
                                           MaskCase{"dense_band5", 31, 12, 5, 0.5, 97},
                                           MaskCase{"band0_is_the_mask", 9, 9, 0, 0.5, 50},
                                           MaskCase{"band_beyond_the_picture", 8, 5, 40, 0.5, 10},
                                           MaskCase{"one_row", 40, 1, 2, 0.5, 20},
                                           MaskCase{"one_column", 1, 30, 4, 0.5, 20},
                                           MaskCase{"soft_ramp_middle", 25, 9, 2, 0.5, -1},
                                           MaskCase{"soft_ramp_low_split", 25, 9, 2, 0.2, -1}),
                         [](const auto& param) { return param.param.name; });

TEST(TrimapFromMask, OneSidedMasksHaveNoBandAndBadSizesGiveNothing) {
    // Without a pixel on the other side nothing can be near the edge, so even a band wider than
    // the picture leaves the mask as it was.
    EXPECT_EQ(TrimapFromMask(std::vector<std::uint8_t>(12, 255), 4, 3, {5}),
              std::vector<std::uint8_t>(12, 255));
    EXPECT_EQ(TrimapFromMask(std::vector<std::uint8_t>(12, 0), 4, 3, {5}),
              std::vector<std::uint8_t>(12, 0));
    // Eleven values cannot fill 4 x 3, and an empty picture has no pixels; both give an empty
    // result.
    EXPECT_TRUE(TrimapFromMask(std::vector<std::uint8_t>(11, 0), 4, 3, {5}).empty());
    EXPECT_TRUE(TrimapFromMask({}, 0, 0, {5}).empty());
}

TEST(TrimapFromMask, ASoftMaskSplitsAtItsMiddle) {
    // 127 is below half of 255, 128 above: a step between them is the edge.
    const std::vector<std::uint8_t> mask{127, 127, 128, 128};
    EXPECT_EQ(TrimapFromMask(mask, 4, 1, {0}), (std::vector<std::uint8_t>{0, 0, 255, 255}));
    // Only the two middle pixels have the other side at distance 1; the outer ones are 2 away and
    // stay known.
    EXPECT_EQ(TrimapFromMask(mask, 4, 1, {1}), (std::vector<std::uint8_t>{0, 128, 128, 255}));
}
