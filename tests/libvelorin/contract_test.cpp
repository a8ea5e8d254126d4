// SPDX-License-Identifier: MIT
// The entry point's contract, for any library that links in AlphaMatting (the classical one and
// the learned one): layout, padding, known pixels kept, argument codes, degenerate trimaps.
#include "libvelorin/velorin.h"
#include "tests/libvelorin/matting_case.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::test {

namespace {

// Random colours; trimap bytes drawn from background, foreground and several unknown values.
void FillRandom(MattingCase& c, unsigned seed) {
    // The fixed seed makes mt19937 give the same sequence on each run, so a failing case can be
    // repeated. The three draws inside SetColour are arguments of one call, and C++ leaves their
    // order open: compilers may hand them to different channels, so no test should expect a
    // particular colour.
    std::mt19937 rng(seed);
    // Half the entries are 0 or 255, so about half the pixels come out known. 1 and 254 sit right
    // beside the known values and show that only the exact ends count as known.
    const std::uint8_t values[] = {0, 0, 255, 255, 128, 1, 254, 77};
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            c.SetColour(x, y, static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                        static_cast<int>(rng() % 256));
            c.Tri(x, y) = values[rng() % 8];
        }
    }
}

// Padding bytes still hold the sentinel.
bool PaddingIntact(const MattingCase& c) {
    // The last row is left out, so the check needs no bytes behind the final row's pixels. A case
    // one row high therefore has no padding looked at.
    for (int y = 0; y + 1 < c.height; ++y) {
        // A pixel takes three bytes: with width 5 and a stride of 16, byte 15 is the only one
        // checked in a row.
        for (int b = 3 * c.width; b < c.stride; ++b) {
            if (c.pixels[Offset(y, c.stride, b)] != kSentinel) {
                return false;
            }
        }
        for (int b = c.width; b < c.trimapStride; ++b) {
            if (c.trimap[Offset(y, c.trimapStride, b)] != kSentinel) {
                return false;
            }
        }
    }
    return true;
}

// The name becomes the suffix of the test's name, so it must be unique within the suite and hold
// only letters, digits or underscores. p1 to p3 go to Run in that order.
struct ContractCase {
    const char* name;
    int width, height, extraStride, extraTrimapStride;
    int p1, p2, p3;
};

class ContractTest : public testing::TestWithParam<ContractCase> {};

TEST_P(ContractTest, KeepsImagePaddingAndKnownPixels) {
    const ContractCase& p = GetParam();
    MattingCase c(p.width, p.height, p.extraStride, p.extraTrimapStride);
    // The seed follows from the size, so each size gets its own picture: 133 x 97 gives 133 * 131
    // + 97 = 17520. The two 64 x 48 cases share seed 8432 and thus the same draws.
    FillRandom(c, static_cast<unsigned>(p.width * 131 + p.height));
    const std::vector<std::uint8_t> image = c.pixels;
    // Run writes the matte over the trimap, so the input has to be copied first to tell later
    // which pixels were known.
    const std::vector<std::uint8_t> before = c.trimap;
    const int rc = c.Run(p.p1, p.p2, p.p3);
    // The trimap is random, and a tiny one may hold no known pixel at all: the single pixel of
    // OnePixel can be drawn as 128. Both codes are therefore accepted, and the checks below must
    // hold for either.
    ASSERT_TRUE(rc == VELORIN_OK || rc == VELORIN_NOTHING_KNOWN) << rc;
    EXPECT_EQ(c.pixels, image);
    EXPECT_TRUE(PaddingIntact(c));
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const std::uint8_t was = before[Offset(y, c.trimapStride, x)];
            if (was == 0 || was == 255) {
                // ASSERT ends the test at the first changed pixel instead of printing a line for
                // each one.
                ASSERT_EQ(c.Tri(x, y), was) << "known pixel " << x << "," << y;
            }
        }
    }
}

// The extreme parameters would expose arithmetic done on a value before it is limited, such as
// adding one to INT_MAX.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ContractTest,
    testing::Values(ContractCase{"OnePixel", 1, 1, 0, 0, 4, 5, 5},
                    ContractCase{"OneRowWidth5", 5, 1, 1, 3, 4, 5, 5},
                    ContractCase{"Width5Padded", 5, 4, 1, 3, 4, 5, 5},
                    ContractCase{"OneColumn", 1, 40, 1, 3, 4, 5, 5},
                    ContractCase{"Wide601x3", 601, 3, 1, 3, 4, 5, 5},
                    ContractCase{"OddPyramid", 133, 97, 5, 2, 4, 5, 5},
                    ContractCase{"NoSamplingNoExpansion", 64, 48, 0, 0, 0, 0, 0},
                    ContractCase{"ParametersClamped", 64, 48, 2, 1, -7, 1000, INT_MIN},
                    ContractCase{"ParametersHuge", 40, 30, 0, 0, INT_MAX, INT_MAX, INT_MAX},
                    // Beyond the learned library's smallest working size (256): reduced by 3.
                    ContractCase{"WiderThanAWorkingSize", 700, 40, 1, 3, 1, 5, 5}),
    [](const auto& row) { return std::string(row.param.name); });

struct InvalidCase {
    const char* name;
    bool nullPixels, nullTrimap;
    int width, height, stride, trimapStride;
    int expected;
};

class InvalidTest : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidTest, ReturnsCodeAndLeavesTrimapUntouched) {
    const InvalidCase& p = GetParam();
    // These buffers are tightly packed, 12 bytes of colour and 4 of trimap to a row, which are the
    // strides that the rows below start from before changing an argument.
    MattingCase c(4, 4, 0, 0);
    FillRandom(c, 7);
    const std::vector<std::uint8_t> before = c.trimap;
    // The sizes lie, but every check fails before the buffers are read.
    EXPECT_EQ(AlphaMatting(p.nullPixels ? nullptr : c.pixels.data(),
                           p.nullTrimap ? nullptr : c.trimap.data(), p.width, p.height, p.stride,
                           p.trimapStride, 4, 5, 5),
              p.expected);
    EXPECT_EQ(c.trimap, before);
}

// Each row is meant to reach one particular check, so its other arguments must pass the earlier
// ones. For StrideOverflowsInt, 3 * (INT_MAX / 2) is 3221225469, more than an int holds, so even a
// stride of INT_MAX is too short. For PixelCountOverflows both strides fit their rows exactly, but
// 65536 * 65536 is 2^32 pixels.
INSTANTIATE_TEST_SUITE_P(
    Arguments, InvalidTest,
    testing::Values(InvalidCase{"NullPixels", true, false, 4, 4, 12, 4, VELORIN_ERROR_NULL},
                    InvalidCase{"NullTrimap", false, true, 4, 4, 12, 4, VELORIN_ERROR_NULL},
                    InvalidCase{"ZeroWidth", false, false, 0, 4, 12, 4, VELORIN_ERROR_SIZE},
                    InvalidCase{"NegativeHeight", false, false, 4, -1, 12, 4, VELORIN_ERROR_SIZE},
                    InvalidCase{"StrideShort", false, false, 4, 4, 11, 4, VELORIN_ERROR_STRIDE},
                    InvalidCase{"StrideNegative", false, false, 4, 4, -12, 4, VELORIN_ERROR_STRIDE},
                    InvalidCase{"StrideOverflowsInt", false, false, INT_MAX / 2, 1, INT_MAX,
                                INT_MAX, VELORIN_ERROR_STRIDE},
                    InvalidCase{"TrimapStrideShort", false, false, 4, 4, 12, 3,
                                VELORIN_ERROR_TRIMAP_STRIDE},
                    InvalidCase{"PixelCountOverflows", false, false, 65536, 65536, 196608, 65536,
                                VELORIN_ERROR_TOO_LARGE}),
    [](const auto& row) { return std::string(row.param.name); });

// Width 1 and 2^20 rows: a row length of INT_MAX spans 2^51 bytes, beyond the address space of
// any process, whatever the pointer; the buffers are real where the row length is not.
TEST(AlphaMattingTest, BufferBeyondTheAddressSpaceIsTooLarge) {
    constexpr int kRows = 1 << 20;
    MattingCase c(1, kRows, 0, 0);
    // Unknown pixels between a known background and a known foreground one make this a trimap with
    // real work to do, so no early return for a degenerate trimap can stand in for the size check.
    std::fill(c.trimap.begin(), c.trimap.end(), std::uint8_t{128});
    c.trimap.front() = 0;
    c.trimap.back() = 255;
    const std::vector<std::uint8_t> before = c.trimap;
    // Only one stride is stretched at a time while the other stays real, so each buffer's span is
    // tested by itself.
    for (const bool trimapBeyond : {false, true}) {
        EXPECT_EQ(AlphaMatting(c.pixels.data(), c.trimap.data(), 1, kRows,
                               trimapBeyond ? c.stride : INT_MAX,
                               trimapBeyond ? INT_MAX : c.trimapStride, 4, 5, 5),
                  VELORIN_ERROR_TOO_LARGE)
            << (trimapBeyond ? "trimap" : "pixels");
        EXPECT_EQ(c.trimap, before);
    }
}

// The same row length over 3 rows of buffers that span them (4 GB of address space, a few
// pages of memory): taken, however far apart the rows lie.
TEST(AlphaMattingTest, RowsFarApartInBuffersThatHoldThemAreTaken) {
    // The last row needs only its three colour bytes, not a full stride: 2 * 2147483647 + 3 =
    // 4294967297 bytes. This is just past 32 bits, so an offset kept in 32 bits would land in the
    // wrong place.
    const std::size_t bytes = Offset(2, INT_MAX, 3);
    const SparseBuffer pixels(bytes);
    const SparseBuffer trimap(bytes);
    // Failing to reserve the space says nothing about the library, so the test is skipped, before
    // anything is written through the pointers.
    if (pixels.Data() == nullptr || trimap.Data() == nullptr) {
        GTEST_SKIP() << "this process cannot reserve 2 x 4 GB of address space";
    }
    // One pixel per row: background, unknown, foreground, with greys 0, 100 and 200. Only the two
    // known rows are compared afterwards; the middle one may take any alpha.
    const std::uint8_t labels[3] = {0, 128, 255};
    for (int y = 0; y < 3; ++y) {
        for (int k = 0; k < 3; ++k) {
            pixels[Offset(y, INT_MAX, k)] = static_cast<std::uint8_t>(100 * y);
        }
        trimap[Offset(y, INT_MAX, 0)] = labels[y];
    }
    EXPECT_EQ(AlphaMatting(pixels.Data(), trimap.Data(), 1, 3, INT_MAX, INT_MAX, 4, 5, 5),
              VELORIN_OK);
    EXPECT_EQ(trimap[0], 0);
    EXPECT_EQ(trimap[Offset(2, INT_MAX, 0)], 255);
}

struct DegenerateCase {
    const char* name;
    std::uint8_t known; // the one known value present, or 128 for none
    int expectedCode;
    int expectedUnknown; // output of the unknown pixels, -1: left as they were
};

class DegenerateTest : public testing::TestWithParam<DegenerateCase> {};

TEST_P(DegenerateTest, FillsUnknownPixels) {
    const DegenerateCase& p = GetParam();
    MattingCase c(7, 5, 1, 1);
    FillRandom(c, 3);
    const std::uint8_t unknown[] = {1, 128, 254};
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // Column 3 holds the known value, and the other columns cycle through the three
            // unknown ones: (2, 0) gets 254. With `known` at 128, column 3 is unknown too and the
            // trimap has nothing to go by. This overwrites the trimap bytes from FillRandom but
            // keeps its colours and the padding.
            c.Tri(x, y) = x == 3 ? p.known : unknown[(x + y) % 3];
        }
    }
    const std::vector<std::uint8_t> before = c.trimap;
    EXPECT_EQ(c.Run(), p.expectedCode);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const std::uint8_t was = before[Offset(y, c.trimapStride, x)];
            // Pixel (2, 0) goes in as 254 and must come out 0 for OnlyBackground, 255 for
            // OnlyForeground and still 254 for AllUnknown. Column 3 must keep its value in every
            // case.
            const int want = x == 3 || p.expectedUnknown < 0 ? was : p.expectedUnknown;
            EXPECT_EQ(c.Tri(x, y), want) << x << "," << y;
        }
    }
    EXPECT_TRUE(PaddingIntact(c));
}

INSTANTIATE_TEST_SUITE_P(Trimaps, DegenerateTest,
                         testing::Values(DegenerateCase{"OnlyBackground", 0, VELORIN_OK, 0},
                                         DegenerateCase{"OnlyForeground", 255, VELORIN_OK, 255},
                                         DegenerateCase{"AllUnknown", 128, VELORIN_NOTHING_KNOWN,
                                                        -1}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(AlphaMattingTest, TrimapWithoutUnknownIsLeftAsItIs) {
    MattingCase c(6, 3, 2, 2);
    FillRandom(c, 5);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // In a checkerboard each pixel's direct neighbours have the opposite label, so any
            // smoothing of known pixels would show. The whole buffer is compared below, padding
            // included.
            c.Tri(x, y) = (x + y) % 2 == 0 ? 0 : 255;
        }
    }
    const std::vector<std::uint8_t> before = c.trimap;
    EXPECT_EQ(c.Run(), VELORIN_OK);
    EXPECT_EQ(c.trimap, before);
}

} // namespace

} // namespace velorin::test
