// SPDX-License-Identifier: MIT
// The wide and the plain builds of the vector kernels give the same bits.
#include "libvelorin/dispatch.h"
#include "tests/libvelorin/wide_band_case.h"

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
        lib::ForcePlainForTesting(plain);
        EXPECT_EQ(lib::UseAvx2(), !plain);
        MattingCase c = base;
        ASSERT_EQ(c.Run(), VELORIN_OK);
        mattes.push_back(c.trimap);
    }
    lib::ForcePlainForTesting(false);
    EXPECT_EQ(mattes[0], mattes[1]);
    EXPECT_NE(mattes[0], base.trimap);
}

} // namespace
} // namespace velorin::test
