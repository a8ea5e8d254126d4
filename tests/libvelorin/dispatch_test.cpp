// SPDX-License-Identifier: MIT
// The wide and the plain builds of the vector kernels give the same bits.
#include "libvelorin/dispatch.h"
#include "tests/libvelorin/wide_band_case.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::test {
namespace {

TEST(DispatchTest, WideAndPlainKernelsGiveTheSameMatte) {
    if (!lib::ProcessorHasAvx2()) {
        GTEST_SKIP() << "this processor has no AVX2: only the plain kernels can run";
    }
    std::vector<double> alpha;
    const MattingCase base = WideBandCase(400, 360, alpha);
    std::vector<std::vector<std::uint8_t>> mattes;
    for (const bool plain : {false, true}) {
        // The kernel choice is process-wide state, so it is set before each run. The check on the
        // next line proves that the switch took effect, without which the test could compare one
        // build with itself.
        lib::ForcePlainForTesting(plain);
        EXPECT_EQ(lib::UseAvx2(), !plain);
        MattingCase c = base;
        ASSERT_EQ(c.Run(), VELORIN_OK);
        mattes.push_back(c.trimap);
    }
    // The setting outlives the loop, so it is put back for the tests that run after this one.
    lib::ForcePlainForTesting(false);
    EXPECT_EQ(mattes[0], mattes[1]);
    // Two runs that both left the trimap alone would also compare equal; this rules that out.
    EXPECT_NE(mattes[0], base.trimap);
}

TEST(DispatchTest, WideAndPlainKernelsGiveTheSameForeground) {
    if (!lib::ProcessorHasAvx2()) {
        GTEST_SKIP() << "this processor has no AVX2: only the plain kernels can run";
    }
    std::vector<double> alpha;
    const MattingCase c = WideBandCase(400, 360, alpha);
    std::vector<std::uint8_t> matte(alpha.size());
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        // The matte is packed without padding, which is why the call below passes the width as its
        // row length. An alpha of 0.25 gives 63.75, stored as 64.
        matte[i] = static_cast<std::uint8_t>(std::nearbyint(255.0 * alpha[i]));
    }
    std::vector<std::vector<std::uint8_t>> colours;
    for (const bool plain : {false, true}) {
        lib::ForcePlainForTesting(plain);
        std::vector<std::uint8_t> out(c.pixels.size());
        ASSERT_EQ(VelorinEstimateForeground(c.pixels.data(), matte.data(), c.width, c.height,
                                            c.stride, c.width, out.data(), c.stride),
                  VELORIN_OK);
        colours.push_back(out);
    }
    lib::ForcePlainForTesting(false);
    EXPECT_EQ(colours[0], colours[1]);
}

} // namespace
} // namespace velorin::test
