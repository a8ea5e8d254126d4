// SPDX-License-Identifier: MIT
// Error bounds on a few real photographs, so that a loss of matte quality fails a test.
#include "libvelorin/velorin.h"
#include "tests/libvelorin/png_picture.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::filesystem::path kDataDir = VELORIN_SOURCE_DIR "/../shared/data/matting";

using velorin::test::LoadPng;
using velorin::test::Picture;

// A bound of 0.95 allows the absolute errors, each between 0 and 1, to add up to 950 over a
// picture's unknown pixels.
struct RealCase {
    const char* name;
    double maxSad; // recorded bound, sum |alpha - truth| / 1000 over the unknown pixels
};

class RealCaseTest : public testing::TestWithParam<RealCase> {};

TEST_P(RealCaseTest, SadStaysBelowRecordedBound) {
    const std::filesystem::path dir = kDataDir / GetParam().name;
    // The data lies outside the source tree, so its absence skips the test. Once image.png is
    // there, an unreadable trimap or truth is a failure.
    if (!std::filesystem::exists(dir / "image.png")) {
        GTEST_SKIP() << "shared matting data not found at " << dir;
    }
    Picture image;
    Picture trimap;
    Picture truth;
    ASSERT_TRUE(LoadPng(dir / "image.png", PNG_FORMAT_BGR, image));
    ASSERT_TRUE(LoadPng(dir / "trimap.png", PNG_FORMAT_GRAY, trimap));
    ASSERT_TRUE(LoadPng(dir / "alpha.png", PNG_FORMAT_GRAY, truth));
    ASSERT_EQ(trimap.width, image.width);
    ASSERT_EQ(truth.width, image.width);

    // The library writes the matte over the trimap it is given. Working on a copy keeps the
    // original, which is needed below to tell which pixels were unknown.
    std::vector<std::uint8_t> matte = trimap.bytes;
    ASSERT_EQ(AlphaMatting(image.bytes.data(), matte.data(), image.width, image.height,
                           3 * image.width, image.width, VELORIN_DEFAULT_RAYS,
                           VELORIN_DEFAULT_EXPANSION_RADIUS, VELORIN_DEFAULT_EXPANSION_THRESHOLD),
              VELORIN_OK);
    double sad = 0.0;
    for (std::size_t i = 0; i < matte.size(); ++i) {
        const std::uint8_t t = trimap.bytes[i];
        if (t != 0 && t != 255) {
            // The bytes are promoted to int before subtracting, so the difference can go negative:
            // 100 against 151 gives 51 / 255 = 0.2.
            sad += std::abs(matte[i] - truth.bytes[i]) / 255.0;
        }
    }
    EXPECT_LT(sad / 1000.0, GetParam().maxSad);
}

INSTANTIATE_TEST_SUITE_P(Photos, RealCaseTest,
                         testing::Values(RealCase{"GT01-t1", 0.95}, RealCase{"GT02-t2", 3.0},
                                         RealCase{"GT14-t1", 1.15}),
                         [](const auto& row) {
                             // GoogleTest does not accept a hyphen in a test name, so GT01-t1
                             // becomes GT01t1. Each name needs a hyphen: without one, find returns
                             // npos and erase throws.
                             std::string name = row.param.name;
                             name.erase(name.find('-'), 1);
                             return name;
                         });

} // namespace
