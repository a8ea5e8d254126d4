// SPDX-License-Identifier: MIT
#include "image/cimage.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::image {
namespace {

// Checks the transfers between a picture and a one-byte-per-pixel mask: compositing over magenta,
// spreading mask values into grey pixels and reading them back. Expected composites come from
// worked examples or from Reference, which recomputes them in double. Tests that look for stray
// writes fill the row padding with this sentinel before the call and check it afterwards. Picture
// rows and mask rows have separate strides, and several tests choose padding values that would
// give wrong pixels if the two were confused.
constexpr std::uint8_t kSentinel = 0xA5;

// Byte y * rowLength + column, in size_t so large pictures cannot overflow int.
std::size_t At(int y, int rowLength, int column) {
    // Serves both buffers, so rowLength must be the stride in bytes of the one being indexed, and
    // for pictures column is a byte offset, 3 * x.
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(rowLength) +
           static_cast<std::size_t>(column);
}

// The channels are ints, so a wanted value outside 0 to 255 fails the comparison instead of
// wrapping to a byte that might match.
struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};

void PrintTo(const Bgr& p, std::ostream* os) {
    *os << "(" << p.b << ", " << p.g << ", " << p.r << ")";
}

Bgr PixelAt(const Cimage& img, int x, int y) {
    // The view must lie wholly inside the buffer, as subspan does not check its range; x and y
    // have to be within the picture.
    const auto p = img.Pixels().subspan(At(y, img.Stride(), 3 * x), 3);
    return {p[0], p[1], p[2]};
}

void SetPixel(Cimage& img, int x, int y, Bgr c) {
    const auto p = img.Pixels().subspan(At(y, img.Stride(), 3 * x), 3);
    p[0] = static_cast<std::uint8_t>(c.b);
    p[1] = static_cast<std::uint8_t>(c.g);
    p[2] = static_cast<std::uint8_t>(c.r);
}

// The composite written out the long way: N over 255 in double, halves to even.
int Reference(int old, int a, bool green) {
    // The result is old * a + background * (255 - a), all over 255. Green has background 0, which
    // leaves old * a; blue and red have 255, which rearranges to (old - 255) * a + 65025. For old
    // 100 and a 51 that is 57120, or 224. Since 255 is odd, a whole n never lands exactly on a
    // half.
    const int n = green ? old * a : (old - 255) * a + 65025;
    return static_cast<int>(std::nearbyint(static_cast<double>(n) / 255.0));
}

// Pads every pixel row past 3 * Width with the sentinel.
void FillRowPadding(Cimage& img) {
    // Has to run before the call under test. A 5-pixel row with stride 16 has one such byte, 15;
    // when 3 * Width is a multiple of four there are none and nothing is written.
    for (int y = 0; y < img.Height(); ++y) {
        for (int i = 3 * img.Width(); i < img.Stride(); ++i) {
            img.Pixels()[At(y, img.Stride(), i)] = kSentinel;
        }
    }
}

// Only meaningful after FillRowPadding on the same image, since new padding does not hold the
// sentinel.
void ExpectRowPaddingIntact(const Cimage& img) {
    for (int y = 0; y < img.Height(); ++y) {
        for (int i = 3 * img.Width(); i < img.Stride(); ++i) {
            EXPECT_EQ(img.Pixels()[At(y, img.Stride(), i)], kSentinel)
                << "row " << y << " byte " << i;
        }
    }
}

struct CompositeCase {
    const char* name;
    Bgr pixel;
    int alpha;
    Bgr expected;
};

class ShowMaskExample : public testing::TestWithParam<CompositeCase> {};

TEST_P(ShowMaskExample, LaysPixelOverMagenta) {
    const auto& c = GetParam();
    Cimage img;
    ASSERT_TRUE(img.CreateNewImage(1, 1));
    FillRowPadding(img);
    SetPixel(img, 0, 0, c.pixel);
    // One opacity byte and three padding bytes, matching the stride of 4 passed to ShowMask.
    const std::vector<std::uint8_t> mask = {static_cast<std::uint8_t>(c.alpha), 0, 0, 0};
    img.ShowMask(mask, 4);
    EXPECT_EQ(PixelAt(img, 0, 0), c.expected);
    ExpectRowPaddingIntact(img);
}

// Mixed127 covers rounding both ways from each background: blue is (-55 * 127 + 65025) / 255 =
// 227.6, giving 228, green is 12700 / 255 = 49.8, giving 50, and red is exactly 128. The last
// three rows fix the ends: full opacity keeps the pixel, and none gives pure magenta whatever was
// there.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ShowMaskExample,
    testing::Values(CompositeCase{"BlackHalf", {0, 0, 0}, 128, {127, 0, 127}},
                    CompositeCase{"WhiteHalf", {255, 255, 255}, 128, {255, 128, 255}},
                    CompositeCase{"MixedFifth", {100, 200, 50}, 51, {224, 40, 214}},
                    CompositeCase{"Mixed127", {200, 100, 0}, 127, {228, 50, 128}},
                    CompositeCase{"BlackNearlyClear", {0, 0, 0}, 1, {254, 0, 254}},
                    CompositeCase{"OpaqueKeepsPixel", {12, 34, 56}, 255, {12, 34, 56}},
                    CompositeCase{"ClearGivesMagenta", {12, 34, 56}, 0, {255, 0, 255}},
                    CompositeCase{"ClearWhiteGivesMagenta", {255, 255, 255}, 0, {255, 0, 255}}),
    [](const auto& row) { return std::string(row.param.name); });

// Every channel value against every opacity: row y has opacity y, column x channel value x.
TEST(ShowMask, EveryValueAndOpacityMatchesTheDivisionInDouble) {
    Cimage img;
    ASSERT_TRUE(img.CreateNewImage(256, 256));
    std::vector<std::uint8_t> mask(std::size_t{256} * 256);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Blue and red follow the same formula, so red gets 255 - x; with equal inputs a swap
            // of the two would go unnoticed.
            SetPixel(img, x, y, {x, x, 255 - x});
            mask[At(y, 256, x)] = static_cast<std::uint8_t>(y);
        }
    }
    img.ShowMask(mask, 256);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const Bgr want{Reference(x, y, false), Reference(x, y, true),
                           Reference(255 - x, y, false)};
            ASSERT_EQ(PixelAt(img, x, y), want) << "x " << x << " a " << y;
        }
    }
}

// Large enough to be split into bands; odd width so rows carry padding, and a mask stride
// wider than the row whose padding holds values that would show if it were read.
TEST(ShowMask, LargePaddedPictureIsCompositedRowByRow) {
    constexpr int kWidth = 1501;
    constexpr int kHeight = 1100;
    constexpr int kMaskStride = 1504;
    Cimage img;
    ASSERT_TRUE(img.CreateNewImage(kWidth, kHeight));
    // 3 * 1501 is 4503, which rounds up to 4504 and leaves one padding byte per row to guard.
    ASSERT_EQ(img.Stride(), 4504);
    FillRowPadding(img);
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(kMaskStride) * kHeight, 0);
    // Each channel varies differently with x and y, so reading a neighbouring pixel, row or
    // channel gives a different value in most places.
    auto pixel = [](int x, int y) { return Bgr{(x + y) & 255, (3 * x + y) & 255, (x ^ y) & 255}; };
    auto alpha = [](int x, int y) { return (7 * x + 13 * y) & 255; };
    for (int y = 0; y < kHeight; ++y) {
        // Runs over the whole mask stride so that the three padding columns get 0x5A. If rows were
        // read as packed, row y would start 3 * y bytes too early and pick up these values.
        for (int x = 0; x < kMaskStride; ++x) {
            const bool inside = x < kWidth;
            mask[At(y, kMaskStride, x)] = static_cast<std::uint8_t>(inside ? alpha(x, y) : 0x5A);
            if (inside) {
                SetPixel(img, x, y, pixel(x, y));
            }
        }
    }
    img.ShowMask(mask, kMaskStride);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Bgr p = pixel(x, y);
            const int a = alpha(x, y);
            const Bgr want{Reference(p.b, a, false), Reference(p.g, a, true),
                           Reference(p.r, a, false)};
            ASSERT_EQ(PixelAt(img, x, y), want) << "x " << x << " y " << y;
        }
    }
    ExpectRowPaddingIntact(img);
}

// 5 x 2 pixels: rows of 16 bytes with one padding byte; mask rows of 8 with 3 padding bytes.
class PaddedFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Img.CreateNewImage(5, 2));
        ASSERT_EQ(m_Img.Stride(), 16);
        FillRowPadding(m_Img);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 5; ++x) {
                // Blue is unique to each pixel (0 to 4, then 10 to 14), and the three channels use
                // separate ranges, so both a wrong position and a wrong channel can be recognised.
                SetPixel(m_Img, x, y, {10 * y + x, 100 + x, 200 + y});
            }
        }
        // Replaces the zeros in columns 5 to 7 of the initial mask, so that a read or write of
        // mask padding can be seen.
        for (int y = 0; y < 2; ++y) {
            for (int x = 5; x < 8; ++x) {
                m_Mask[At(y, 8, x)] = kSentinel;
            }
        }
    }

    static constexpr int kMaskStride = 8;
    Cimage m_Img;
    // Row 0 opaque, row 1 clear: reading the mask packed would mix them up.
    std::vector<std::uint8_t> m_Mask = {255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

TEST_F(PaddedFixture, ShowMaskReadsMaskRowsAtTheirStride) {
    m_Img.ShowMask(m_Mask, kMaskStride);
    for (int x = 0; x < 5; ++x) {
        // The extra parentheses are needed because the macro would otherwise split its arguments
        // at the commas inside the braces.
        EXPECT_EQ(PixelAt(m_Img, x, 0), (Bgr{x, 100 + x, 200})) << x;
        EXPECT_EQ(PixelAt(m_Img, x, 1), (Bgr{255, 0, 255})) << x;
    }
    ExpectRowPaddingIntact(m_Img);
}

TEST_F(PaddedFixture, GrayToColorWritesOnlyPixelBytes) {
    const std::vector<std::uint8_t> mask = {0,  127, 255, 1,  2,  kSentinel, kSentinel, kSentinel,
                                            30, 31,  32,  33, 34, kSentinel, kSentinel, kSentinel};
    m_Img.GrayToColor(mask, kMaskStride);
    EXPECT_EQ(PixelAt(m_Img, 0, 0), (Bgr{0, 0, 0}));
    EXPECT_EQ(PixelAt(m_Img, 1, 0), (Bgr{127, 127, 127}));
    EXPECT_EQ(PixelAt(m_Img, 2, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(PixelAt(m_Img, 4, 0), (Bgr{2, 2, 2}));
    // Row 1 starts at mask byte 8. Read as packed rows it would start at byte 5 and give the
    // sentinel instead of 30.
    EXPECT_EQ(PixelAt(m_Img, 0, 1), (Bgr{30, 30, 30}));
    EXPECT_EQ(PixelAt(m_Img, 4, 1), (Bgr{34, 34, 34}));
    ExpectRowPaddingIntact(m_Img);
}

TEST_F(PaddedFixture, GetGrayDataTakesBlueAndLeavesMaskPadding) {
    m_Img.GetGrayData(m_Mask, kMaskStride);
    const std::vector<std::uint8_t> want = {0,  1,  2,  3,  4,  kSentinel, kSentinel, kSentinel,
                                            10, 11, 12, 13, 14, kSentinel, kSentinel, kSentinel};
    // Comparing the whole vector checks two things at once: the old opacities are replaced by
    // blue, and the six padding bytes stay as they were.
    EXPECT_EQ(m_Mask, want);
    ExpectRowPaddingIntact(m_Img);
}

TEST_F(PaddedFixture, GetGrayDataAfterGrayToColorGivesTheMaskBack) {
    std::vector<std::uint8_t> mask(16, kSentinel);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 5; ++x) {
            // The values run from 0 to 207, so all fit in a byte, and all ten differ, so a swapped
            // pixel cannot go unnoticed.
            mask[At(y, 8, x)] = static_cast<std::uint8_t>(50 * x + 7 * y);
        }
    }
    m_Img.GrayToColor(mask, kMaskStride);
    std::vector<std::uint8_t> back(16, kSentinel);
    m_Img.GetGrayData(back, kMaskStride);
    EXPECT_EQ(back, mask);
}

TEST(GetGrayData, TakesTheBlueChannel) {
    Cimage img;
    ASSERT_TRUE(img.CreateNewImage(1, 1));
    SetPixel(img, 0, 0, {10, 20, 30});
    std::vector<std::uint8_t> mask(4, 0);
    img.GetGrayData(mask, 4);
    // The result is 10, the blue value alone; an average of the three channels would be 20.
    EXPECT_EQ(mask[0], 10);
}

TEST(MaskTransfer, EmptyBufferTouchesNothing) {
    Cimage img;
    std::vector<std::uint8_t> mask = {1, 2, 3, 4};
    img.GetGrayData(mask, 4);
    img.GrayToColor(mask, 4);
    img.ShowMask(mask, 4);
    // An empty picture must also accept an empty mask with a stride of 0.
    img.ShowMask({}, 0);
    EXPECT_EQ(mask, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(img.Pixels().empty());
}

// A mask shorter than the picture covers only its whole rows; nothing past its end is read.
TEST(MaskTransfer, ShortMaskStopsAtItsLastWholeRow) {
    Cimage img;
    ASSERT_TRUE(img.CreateNewImage(2, 3));
    for (int y = 0; y < 3; ++y) {
        SetPixel(img, 0, y, {9, 9, 9});
        SetPixel(img, 1, y, {9, 9, 9});
    }
    // Row 1 counts as whole although its padding is absent, because its two pixels end at 4 + 2 =
    // 6, the mask's size. Row 2 would need 8 + 2 = 10 bytes, so it keeps its colour.
    const std::vector<std::uint8_t> mask = {0, 0, 0, 0, 0, 0}; // stride 4: rows 0 and 1 only
    img.ShowMask(mask, 4);
    EXPECT_EQ(PixelAt(img, 1, 1), (Bgr{255, 0, 255}));
    EXPECT_EQ(PixelAt(img, 0, 2), (Bgr{9, 9, 9}));
}

} // namespace
} // namespace velorin::image
