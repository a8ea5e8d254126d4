// SPDX-License-Identifier: MIT
// The cut-out's colours and its two outputs, on pictures small enough to work out by hand.
#include "libvelorin/velorin.h"
#include "workbench/cutout.h"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::workbench {
namespace {

// Every pixel (blue 10, green 20, red 30); a 5 x 2 image has rows of 16 bytes (15 used).
image::Cimage Plain(int width, int height, std::array<std::uint8_t, 3> bgr = {10, 20, 30}) {
    // Both factors are widened before the multiplication, so the row offset is computed in
    // std::size_t, the type subspan takes.
    const auto at = [](int y, int stride) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    };
    // Creation is checked with EXPECT because gtest's ASSERT macros need a function that returns
    // void, and this one returns the image.
    image::Cimage img;
    EXPECT_TRUE(img.CreateNewImage(width, height));
    for (int y = 0; y < height; ++y) {
        const auto row = img.Pixels().subspan(at(y, img.Stride()));
        for (int x = 0; x < width; ++x) {
            for (std::size_t k = 0; k < 3; ++k) {
                row[3 * static_cast<std::size_t>(x) + k] = bgr[k];
            }
        }
    }
    return img;
}

// Writes 3 * width bytes in each row and leaves any padding alone. 77 differs from Plain's default
// 10, 20 and 30, so a test can tell these colours from the photo's. Returning 0 counts as success.
int Fill77(const unsigned char*, const unsigned char*, int width, int height, int, int,
           unsigned char* out, int outStride) {
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < 3 * width; ++i) {
            out[y * outStride + i] = 77; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        }
    }
    return 0;
}

// Fills the whole output before it reports failure, so a caller that kept the buffer would show 77
// where the photo's 10 is expected.
int FailAfterScribbling(const unsigned char* p, const unsigned char* a, int width, int height,
                        int stride, int alphaStride, unsigned char* out, int outStride) {
    Fill77(p, a, width, height, stride, alphaStride, out, outStride);
    return -3;
}

// Leaves the output untouched. Its code gets a note in words, where -3 is quoted as a number.
int OutOfMemory(const unsigned char*, const unsigned char*, int, int, int, int, unsigned char*,
                int) {
    return VELORIN_ERROR_NO_MEMORY;
}

TEST(Cutout, ColoursComeFromTheEntryPointOnlyWhenItSucceeds) {
    const image::Cimage photo = Plain(5, 2);
    // Two rows of 8 bytes, 5 of them used; the 8 is passed below as the matte's stride.
    const std::vector<std::uint8_t> matte(16, 128);

    struct Case {
        matting::EstimateForegroundFn fn;
        ColourSource source;
        std::uint8_t blue;
        int result;
        const char* note;
    };

    for (const Case& c :
         {Case{nullptr, ColourSource::PhotoNoEntry, 10, 0,
               "（算法库没有前景估计，抠图用原图的颜色）"},
          Case{&Fill77, ColourSource::Library, 77, 0, ""},
          Case{&FailAfterScribbling, ColourSource::PhotoEntryFailed, 10, -3,
               "（前景估计返回 -3，抠图用原图的颜色）"},
          Case{&OutOfMemory, ColourSource::PhotoEntryFailed, 10, VELORIN_ERROR_NO_MEMORY,
               "（前景估计内存不足。抠图用原图的颜色）"}}) {
        // A fresh result for each case, so colours left by an earlier one cannot satisfy the
        // checks.
        Foreground fg;
        // True is expected even when the entry point is null or fails: falling back to the photo
        // still yields usable colours, and Source and EntryResult tell what happened.
        ASSERT_TRUE(EstimateForeground(c.fn, photo, matte, 8, fg));
        EXPECT_EQ(fg.Source, c.source);
        EXPECT_EQ(fg.EntryResult, c.result);
        EXPECT_EQ(ColourNote(fg), c.note);
        ASSERT_EQ(fg.Colours.Width(), 5);
        EXPECT_EQ(fg.Colours.Pixels()[16 + 12], c.blue); // last pixel of the second row
    }
}

// 17 x 9 is just large enough to reach a third square across and a second one down, so both
// directions of the pattern are checked.
TEST(Cutout, CheckerboardShowsThroughByTheMatte) {
    // Colour (blue 0, green 100, red 255) over squares of 8: x 0-7 light (255), 8-15 dark (204).
    const image::Cimage colours = Plain(17, 9, {0, 100, 255});
    std::vector<std::uint8_t> matte(std::size_t{20} * 9, 0);
    matte[0] = 255; // (0, 0): the colour itself
    matte[8] = 128; // (8, 0) over dark: 100 -> (12800 + 127 * 204) / 255 = 151.8
    matte[16] = 1;  // (16, 0) is light again: 0 -> 254 * 255 / 255
    image::Cimage out;
    ASSERT_TRUE(out.CreateNewImage(17, 9));
    CutoutOverChecker(colours, matte, 20, out);
    const auto px = [&out](int x, int y) {
        const auto p = out.Pixels().subspan(static_cast<std::size_t>(y) *
                                                    static_cast<std::size_t>(out.Stride()) +
                                                3 * static_cast<std::size_t>(x),
                                            3);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(px(0, 0), (std::array<int, 3>{0, 100, 255}));
    EXPECT_EQ(px(1, 0), (std::array<int, 3>{255, 255, 255}));
    // Blue is 127 * 204 / 255 = 101.6 and red (32640 + 25908) / 255 = 229.6. All three channels
    // round up here, so plain truncation would fail.
    EXPECT_EQ(px(8, 0), (std::array<int, 3>{102, 152, 230}));
    EXPECT_EQ(px(8, 8), (std::array<int, 3>{255, 255, 255})); // (1 + 1) squares: light
    // Green is (100 + 254 * 255) / 255 = 254.4, which rounds down.
    EXPECT_EQ(px(16, 0), (std::array<int, 3>{254, 254, 255}));
    EXPECT_EQ(px(16, 8), (std::array<int, 3>{204, 204, 204})); // (2 + 1) squares: dark
}

TEST(Cutout, RgbaRowsArePackedRedFirstWithTheMatteAsAlpha) {
    const image::Cimage colours = Plain(5, 2);
    std::vector<std::uint8_t> matte(16, 0xEE); // padding bytes must not be read
    // Row 0 gets alphas 0 to 4 and row 1 gets 200 to 204. Bytes 5 to 7 and 13 to 15 keep 0xEE.
    for (std::size_t x = 0; x < 5; ++x) {
        matte[x] = static_cast<std::uint8_t>(x);
        matte[8 + x] = static_cast<std::uint8_t>(200 + x);
    }
    const std::vector<std::uint8_t> rgba = CutoutRgba(colours, matte, 8);
    // 5 * 2 pixels of 4 bytes, with no padding between rows.
    ASSERT_EQ(rgba.size(), 40u);
    // Alphas 0 and 1 still come with the full 30, 20, 10: the colours are not multiplied by alpha.
    EXPECT_EQ((std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 8)),
              (std::vector<std::uint8_t>{30, 20, 10, 0, 30, 20, 10, 1}));
    // The last pixel is (4, 1), whose alpha 204 comes from matte[12]; ignoring the stride of 8
    // would pick matte[9], 201.
    EXPECT_EQ((std::vector<std::uint8_t>(rgba.end() - 4, rgba.end())),
              (std::vector<std::uint8_t>{30, 20, 10, 204}));
}

} // namespace
} // namespace velorin::workbench
