// SPDX-License-Identifier: MIT
#include "libvelorin/velorin.h"
#include "tests/libvelorin/matting_case.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <omp.h>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::test {
namespace {

// A photo and its matte (held in the trimap buffer), and an output buffer that ends at its last
// pixel, with `fill` in every byte beforehand.
struct ForegroundCase {
    MattingCase input;
    // Bytes from one output row to the next: 3 per pixel plus the padding the case asks for, so a
    // width of 5 with 2 extra bytes gives 17.
    int foregroundStride;
    // The last row carries no padding, so 40 rows of 1 pixel with a stride of 8 take 39 * 8 + 3 =
    // 315 bytes. A loop over whole strides must therefore stop early in that row.
    std::vector<std::uint8_t> foreground;

    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): size, then the rows' extra bytes
    ForegroundCase(int w, int h, int extraStride, int extraAlphaStride, int extraForegroundStride)
        : input(w, h, extraStride, extraAlphaStride),
          foregroundStride(3 * w + extraForegroundStride),
          foreground(Offset(h - 1, foregroundStride, 3 * w), kSentinel) {}

    // Passes the buffers with their own sizes and strides and hands back the library's code
    // unchecked; callers assert VELORIN_OK before they read the output.
    int Run() {
        return VelorinEstimateForeground(input.pixels.data(), input.trimap.data(), input.width,
                                         input.height, input.stride, input.trimapStride,
                                         foreground.data(), foregroundStride);
    }

    std::uint8_t Out(int x, int y, int channel) const {
        return foreground[Offset(y, foregroundStride, 3 * x + channel)];
    }
};

// Random colours; alpha mostly fractional, with runs of 0 and 255 (only those if `binary`).
void FillRandom(MattingCase& c, unsigned seed, bool binary = false) {
    std::mt19937 rng(seed);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            c.SetColour(x, y, static_cast<int>(rng() % 256), static_cast<int>(rng() % 256),
                        static_cast<int>(rng() % 256));
            // Of four picks, 0 gives alpha 0, 1 gives 255, and 2 and 3 draw from the whole range 0
            // to 255. With two picks the drawing branch is never reached, which leaves a purely
            // binary matte.
            const auto pick = rng() % (binary ? 2U : 4U);
            c.Tri(x, y) = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<std::uint8_t>(rng() % 256);
        }
    }
}

// The extra strides are padding bytes per row beyond 3 * width for the photo and the foreground,
// and beyond width for the alpha; 0 makes the rows touch.
struct ContractCase {
    const char* name;
    int width, height, extraStride, extraAlphaStride, extraForegroundStride;
    bool binary; // no fractional alpha at all
};

class ForegroundContractTest : public testing::TestWithParam<ContractCase> {};

// Runs the same input over two different fills and compares the outputs byte by byte. Pixel bytes
// must agree between the runs, while padding bytes must still hold each run's own fill.
TEST_P(ForegroundContractTest, WritesEveryPixelAndNothingElse) {
    const ContractCase& p = GetParam();
    ForegroundCase c(p.width, p.height, p.extraStride, p.extraAlphaStride, p.extraForegroundStride);
    FillRandom(c.input, static_cast<unsigned>(p.width * 131 + p.height), p.binary);
    // Copied after the random fill and before the call, so that a write into either input buffer,
    // padding included, shows up in the comparisons below.
    const MattingCase before = c.input;
    ASSERT_EQ(c.Run(), VELORIN_OK);
    EXPECT_EQ(c.input.pixels, before.pixels);
    EXPECT_EQ(c.input.trimap, before.trimap);
    // A second run over a different fill gives the same bytes: every pixel byte was written.
    ForegroundCase again = c;
    // The copy also brought along the first run's output, so the fill has to be replaced before
    // the second run; otherwise a byte that is never written would match itself.
    std::fill(again.foreground.begin(), again.foreground.end(), std::uint8_t{0x3C});
    ASSERT_EQ(again.Run(), VELORIN_OK);
    for (int y = 0; y < p.height; ++y) {
        // Rows before the last are walked over their full stride, the last one only to its final
        // pixel byte, where the buffer ends. For width 1 and stride 8 that is bytes 0 to 7, then 0
        // to 2 in the last row.
        for (int b = 0; b < c.foregroundStride && (y + 1 < p.height || b < 3 * p.width); ++b) {
            const std::size_t i = Offset(y, c.foregroundStride, b);
            if (b >= 3 * p.width) {
                ASSERT_EQ(c.foreground[i], kSentinel) << "padding " << b << "," << y;
                ASSERT_EQ(again.foreground[i], 0x3C) << "padding " << b << "," << y;
            } else {
                ASSERT_EQ(c.foreground[i], again.foreground[i]) << "byte " << b << "," << y;
            }
        }
    }
    // Where the matte is 0 or 255 the photo's colour is the answer.
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t a = c.input.Tri(x, y);
            // Among byte values only 0 and 255 are divisible by 255, so for a fractional alpha the
            // loop body does not run and the estimate is left unchecked here.
            for (int k = 0; a % 255 == 0 && k < 3; ++k) {
                ASSERT_EQ(c.Out(x, y, k), c.input.Pixel(x, y, k)) << x << "," << y;
            }
        }
    }
}

// The name becomes the test's suffix, so it must be unique within the suite and made of characters
// gtest accepts in names.
INSTANTIATE_TEST_SUITE_P(Sizes, ForegroundContractTest,
                         testing::Values(ContractCase{"OnePixel", 1, 1, 0, 0, 0, false},
                                         ContractCase{"OneRowWidth5", 5, 1, 1, 3, 2, false},
                                         ContractCase{"TwoByTwo", 2, 2, 0, 0, 0, false},
                                         ContractCase{"OneColumn", 1, 40, 1, 3, 5, false},
                                         ContractCase{"Wide601x3", 601, 3, 1, 3, 1, false},
                                         ContractCase{"OddPyramid", 133, 97, 5, 2, 7, false},
                                         ContractCase{"ExactRows", 64, 48, 0, 0, 0, false},
                                         ContractCase{"BinaryMatte", 37, 23, 2, 1, 3, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// One call's arguments and the code it must return. The sizes and strides go to the library as
// they are, whatever the real 4 x 4 buffers hold.
struct InvalidCase {
    const char* name;
    bool nullPixels, nullAlpha, nullForeground;
    int width, height, stride, alphaStride, foregroundStride;
    int expected;
};

class ForegroundInvalidTest : public testing::TestWithParam<InvalidCase> {};

TEST_P(ForegroundInvalidTest, ReturnsCodeAndLeavesOutputUntouched) {
    const InvalidCase& p = GetParam();
    ForegroundCase c(4, 4, 0, 0, 0);
    FillRandom(c.input, 7);
    // The sizes lie, but every check fails before the buffers are read.
    EXPECT_EQ(VelorinEstimateForeground(p.nullPixels ? nullptr : c.input.pixels.data(),
                                        p.nullAlpha ? nullptr : c.input.trimap.data(), p.width,
                                        p.height, p.stride, p.alphaStride,
                                        p.nullForeground ? nullptr : c.foreground.data(),
                                        p.foregroundStride),
              p.expected);
    // A rejected call must leave the output alone, so the fill from the constructor has to survive
    // in every byte.
    EXPECT_TRUE(std::all_of(c.foreground.begin(), c.foreground.end(),
                            [](std::uint8_t v) { return v == kSentinel; }));
}

// The valid call for 4 x 4 has strides 12, 4 and 12, and most rows spoil one argument of it. In
// StrideOverflowsInt, 3 * (INT_MAX / 2) is 3221225469, more than an int holds, so even a stride of
// INT_MAX is too short. In PixelCountOverflows the strides fit exactly, but 65536 * 65536 is 2^32
// pixels.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ForegroundInvalidTest,
    testing::Values(
        InvalidCase{"NullPixels", true, false, false, 4, 4, 12, 4, 12, VELORIN_ERROR_NULL},
        InvalidCase{"NullAlpha", false, true, false, 4, 4, 12, 4, 12, VELORIN_ERROR_NULL},
        InvalidCase{"NullForeground", false, false, true, 4, 4, 12, 4, 12, VELORIN_ERROR_NULL},
        InvalidCase{"ZeroWidth", false, false, false, 0, 4, 12, 4, 12, VELORIN_ERROR_SIZE},
        InvalidCase{"NegativeHeight", false, false, false, 4, -1, 12, 4, 12, VELORIN_ERROR_SIZE},
        InvalidCase{"StrideShort", false, false, false, 4, 4, 11, 4, 12, VELORIN_ERROR_STRIDE},
        InvalidCase{"ForegroundStrideShort", false, false, false, 4, 4, 12, 4, 11,
                    VELORIN_ERROR_STRIDE},
        InvalidCase{"StrideOverflowsInt", false, false, false, INT_MAX / 2, 1, INT_MAX, INT_MAX,
                    INT_MAX, VELORIN_ERROR_STRIDE},
        InvalidCase{"AlphaStrideShort", false, false, false, 4, 4, 12, 3, 12,
                    VELORIN_ERROR_TRIMAP_STRIDE},
        InvalidCase{"PixelCountOverflows", false, false, false, 65536, 65536, 196608, 65536, 196608,
                    VELORIN_ERROR_TOO_LARGE}),
    [](const auto& row) { return std::string(row.param.name); });

// Width 1 and 2^20 rows: a row length of INT_MAX spans 2^51 bytes, beyond the address space of
// any process, whatever the pointer; each buffer in turn, the others real.
TEST(ForegroundTest, BufferBeyondTheAddressSpaceIsTooLarge) {
    constexpr int kRows = 1 << 20;
    ForegroundCase c(1, kRows, 0, 0, 0);
    FillRandom(c.input, 3);
    // The turn selects which stride becomes INT_MAX: 0 the photo's, 1 the alpha's, 2 the
    // foreground's. The output is not refilled between turns, so it must stay untouched through
    // all three.
    for (int beyond = 0; beyond < 3; ++beyond) {
        EXPECT_EQ(VelorinEstimateForeground(c.input.pixels.data(), c.input.trimap.data(), 1, kRows,
                                            beyond == 0 ? INT_MAX : c.input.stride,
                                            beyond == 1 ? INT_MAX : c.input.trimapStride,
                                            c.foreground.data(),
                                            beyond == 2 ? INT_MAX : c.foregroundStride),
                  VELORIN_ERROR_TOO_LARGE)
            << "buffer " << beyond;
        EXPECT_TRUE(std::all_of(c.foreground.begin(), c.foreground.end(),
                                [](std::uint8_t v) { return v == kSentinel; }));
    }
}

// The same row length over 3 rows of buffers that span them (4 GB of address space each, a
// few pages of memory): taken, however far apart the rows lie.
TEST(ForegroundTest, RowsFarApartInBuffersThatHoldThemAreTaken) {
    // Two strides plus one pixel: 2 * 2147483647 + 3 = 4294967297 bytes, just past what 32 bits
    // can count, so offsets computed in int or 32-bit unsigned would go wrong.
    const std::size_t bytes = Offset(2, INT_MAX, 3);
    const SparseBuffer pixels(bytes);
    const SparseBuffer alpha(bytes);
    const SparseBuffer foreground(bytes);
    // Failing to reserve the address space says nothing about the library, so the test is skipped
    // rather than failed.
    if (pixels.Data() == nullptr || alpha.Data() == nullptr || foreground.Data() == nullptr) {
        GTEST_SKIP() << "this process cannot reserve 3 x 4 GB of address space";
    }
    const std::uint8_t matte[3] = {0, 128, 255};
    for (int y = 0; y < 3; ++y) {
        for (int k = 0; k < 3; ++k) {
            // Each row and channel gets its own value, at most 202, so a row read or written at
            // the wrong offset cannot pass for the right one.
            pixels[Offset(y, INT_MAX, k)] = static_cast<std::uint8_t>(100 * y + k);
        }
        alpha[Offset(y, INT_MAX, 0)] = matte[y];
    }
    EXPECT_EQ(VelorinEstimateForeground(pixels.Data(), alpha.Data(), 1, 3, INT_MAX, INT_MAX,
                                        foreground.Data(), INT_MAX),
              VELORIN_OK);
    // Rows 0 and 2 have alpha 0 and 255, where the photo's colour must come back exactly. Row 1,
    // with alpha 128, is an estimate and is not compared.
    for (const int y : {0, 2}) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(foreground[Offset(y, INT_MAX, k)], pixels[Offset(y, INT_MAX, k)]);
        }
    }
}

constexpr int kFlatForeground[3] = {40, 200, 230};

// Two flat colours mixed by a soft, wandering edge: the model holds exactly, so F must come back.
ForegroundCase TwoColourComposite(int w, int h) {
    ForegroundCase c(w, h, 1, 3, 2);
    const int b[3] = {180, 60, 20};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The edge swings up to 10 pixels either side of the middle column. The ramp t around
            // it is 24 pixels wide, reaching 0 at 12 pixels left of the edge and 1 at 12 pixels
            // right.
            const double edge = w / 2.0 + 10.0 * std::sin(y / 9.0);
            const double t = std::clamp((x - edge) / 24.0 + 0.5, 0.0, 1.0);
            const auto a8 = static_cast<std::uint8_t>(std::nearbyint(255.0 * t * t * (3 - 2 * t)));
            // The mix uses the alpha after rounding to a byte, the same one the library is given,
            // so only the rounding of the colours departs from the model. For t = 0.25 the alpha
            // is 40, and the first channel becomes 40/255 * 40 + 215/255 * 180, rounded to 158.
            const double a = a8 / 255.0;
            int mixed[3] = {};
            for (int k = 0; k < 3; ++k) {
                mixed[k] =
                    static_cast<int>(std::nearbyint(a * kFlatForeground[k] + (1 - a) * b[k]));
            }
            c.input.SetColour(x, y, mixed[0], mixed[1], mixed[2]);
            c.input.Tri(x, y) = a8;
        }
    }
    return c;
}

TEST(ForegroundTest, RecoversFlatForegroundOfTwoColourComposite) {
    ForegroundCase c = TwoColourComposite(160, 120);
    ASSERT_EQ(c.Run(), VELORIN_OK);
    int worst = 0;
    for (int y = 0; y < c.input.height; ++y) {
        for (int x = 0; x < c.input.width; ++x) {
            for (int k = 0; k < 3; ++k) {
                // Pixels with alpha 0 count as no error: they show only the background, and the
                // photo's colour is the answer there, not the flat foreground.
                worst = std::max(worst, std::abs(c.Out(x, y, k) - kFlatForeground[k]) *
                                            (c.input.Tri(x, y) > 0 ? 1 : 0));
            }
        }
    }
    // Two levels is tighter than solving each pixel alone would guarantee: at alpha 40, a
    // half-level rounding of the photo can shift the solved colour by 0.5 * 255 / 40, about 3
    // levels.
    EXPECT_LE(worst, 2);
}

TEST(ForegroundTest, SameBitsForAnyThreadCount) {
    ForegroundCase base = TwoColourComposite(300, 220);
    // Texture, so every row block does real work.
    std::mt19937 rng(11);
    // Adds -15 to 15 to each byte, computed in int and clamped so that dark and bright values do
    // not wrap. It is done once on the base, so all runs see the same texture.
    for (auto& v : base.input.pixels) {
        v = static_cast<std::uint8_t>(
            std::clamp(static_cast<int>(v) + static_cast<int>(rng() % 31) - 15, 0, 255));
    }
    std::vector<std::vector<std::uint8_t>> results;
    // The thread count set in the loop would outlast this test, so the earlier maximum is kept and
    // put back afterwards.
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 2, 3, 8}) {
        omp_set_num_threads(threads);
        // A fresh copy per run gives each thread count the same input and the same fill in the
        // output, so whole buffers can be compared, padding included.
        ForegroundCase c = base;
        ASSERT_EQ(c.Run(), VELORIN_OK);
        results.push_back(c.foreground);
    }
    omp_set_num_threads(saved);
    // The single-threaded result at index 0 is the reference; the index printed on failure stands
    // for 2, 3 or 8 threads in that order.
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[0], results[i]) << i;
    }
}

} // namespace
} // namespace velorin::test
