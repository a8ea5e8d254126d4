// SPDX-License-Identifier: MIT
#include "image/cimage.h"
#include "image/gdi.h"
#include "image/picture.h"
#include "image/screen.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::image {
namespace {

// Exercises a picture buffer from creation to disposal, its blits onto a surface and its
// conversion from HIMETRIC lengths. Mark paints each pixel with a colour worked out from its
// position, and At reads pixels back, so a wrong result shows which source pixel landed there. The
// blit tests share a fixture that supplies a fresh marked source and a white surface for each
// test, where white means "not drawn". The remaining tests build their own images, because they
// check which memory is held, released or left alone.
struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Bgr;
// without it a failed comparison would print raw bytes.
void PrintTo(const Bgr& p, std::ostream* os) {
    *os << "(" << p.b << ", " << p.g << ", " << p.r << ")";
}

Bgr At(const gdi::Bitmap& bmp, int x, int y) {
    // Rows are stepped by Stride, not by 3 * width, because they carry padding: in a 5-pixel-wide
    // image with stride 16, pixel (1, 1) starts at 16 + 3 = 19.
    const auto o = static_cast<std::size_t>(y) * static_cast<std::size_t>(bmp.Stride) +
                   3 * static_cast<std::size_t>(x);
    return {bmp.Bits[o], bmp.Bits[o + 1], bmp.Bits[o + 2]};
}

Bgr At(const Cimage& img, int x, int y) {
    return At(*img.handle(), x, y);
}

// Pixel (x, y) of the test pictures: blue 10 x + 1, green 10 y + 1, red 200.
Bgr Marked(int x, int y) {
    // Mark narrows these values to bytes, so they compare equal only up to coordinate 25 (251); 26
    // would give 261 and wrap to 5.
    return {10 * x + 1, 10 * y + 1, 200};
}

void Mark(Cimage& img) {
    for (int y = 0; y < img.Height(); ++y) {
        for (int x = 0; x < img.Width(); ++x) {
            const auto o = static_cast<std::size_t>(y) * static_cast<std::size_t>(img.Stride()) +
                           3 * static_cast<std::size_t>(x);
            const Bgr c = Marked(x, y);
            img.Pixels()[o] = static_cast<std::uint8_t>(c.b);
            img.Pixels()[o + 1] = static_cast<std::uint8_t>(c.g);
            img.Pixels()[o + 2] = static_cast<std::uint8_t>(c.r);
        }
    }
}

constexpr Bgr kWhite{255, 255, 255};

struct StrideCase {
    int width;
    int stride;
};

class StrideTest : public testing::TestWithParam<StrideCase> {};

TEST_P(StrideTest, RowIsThreeBytesPerPixelRoundedUpToFourAndGreyFillsThePadding) {
    Cimage img;
    ASSERT_TRUE(img.CreateNewImage(GetParam().width, 2));
    EXPECT_EQ(img.Stride(), GetParam().stride);
    // Fatal on purpose: the loop below checks every byte of both rows, and that only covers the
    // padding if the size is right.
    ASSERT_EQ(img.Pixels().size(), static_cast<std::size_t>(2 * GetParam().stride));
    EXPECT_EQ(img.Pointer(), img.Pixels().data());
    img.FillGray();
    for (std::size_t i = 0; i < img.Pixels().size(); ++i) {
        ASSERT_EQ(img.Pixels()[i], 127) << "byte " << i;
    }
}

// Width 1 needs 3 bytes and gets 4, width 5 needs 15 and gets 16, while widths 4 and 600 are
// multiples of four already and gain no padding.
INSTANTIATE_TEST_SUITE_P(Widths, StrideTest,
                         testing::Values(StrideCase{1, 4}, StrideCase{2, 8}, StrideCase{3, 12},
                                         StrideCase{4, 12}, StrideCase{5, 16},
                                         StrideCase{600, 1800}));

TEST(CimageTest, NonPositiveSizeIsRefusedAndKeepsTheHeldImage) {
    Cimage img;
    ASSERT_TRUE(img.CreateNewImage(5, 1));
    img.FillGray();
    const std::uint8_t* pixels = img.Pointer();
    // Zero width, zero height and a negative width are each refused, and the checks run after each
    // one, so a refusal may not release the held image first.
    for (const auto& [w, h] : {std::pair{0, 10}, {10, 0}, {-3, 5}}) {
        EXPECT_FALSE(img.CreateNewImage(w, h)) << w << " x " << h;
        EXPECT_EQ(img.Width(), 5);
        EXPECT_EQ(img.Height(), 1);
        EXPECT_EQ(img.Stride(), 16);
        EXPECT_EQ(img.Pointer(), pixels);
        // Byte 15 is the single padding byte of the 5-pixel row; the grey still in it shows that
        // the contents survived along with the pointer.
        EXPECT_EQ(img.Pixels()[15], 127);
    }
}

TEST(CimageTest, CreatingAgainReleasesTheOldImageForFreshMemory) {
    Cimage img;
    ASSERT_TRUE(img.CreateNewImage(2, 2));
    // Grey goes in first so that old contents carried into the second image would show up as 127
    // instead of 0.
    img.FillGray();
    ASSERT_TRUE(img.CreateNewImage(2, 2));
    for (const std::uint8_t byte : img.Pixels()) {
        ASSERT_EQ(byte, 0);
    }
    // The device context must point at the new bitmap, since a context still holding the released
    // one would leave blits without a valid source.
    EXPECT_EQ(img.Hdc()->Selected, img.handle());
}

TEST(CimageTest, DisposeEmptiesEverythingButTheStrideAndMayRepeat) {
    Cimage img;
    img.DisposeResource(); // on an empty buffer: nothing to do
    ASSERT_TRUE(img.CreateNewImage(5, 3));
    // The second round disposes an image that is already empty and expects the same state again.
    for (int round = 0; round < 2; ++round) {
        img.DisposeResource();
        EXPECT_EQ(img.Width(), 0);
        EXPECT_EQ(img.Height(), 0);
        // The stride keeps its last value, 16 for width 5, so it cannot be used to tell whether an
        // image is held.
        EXPECT_EQ(img.Stride(), 16);
        EXPECT_EQ(img.Pointer(), nullptr);
        EXPECT_EQ(img.Hdc(), nullptr);
        EXPECT_EQ(img.handle(), nullptr);
        EXPECT_TRUE(img.Pixels().empty());
    }
    img.FillGray(); // length 0: writes nothing
}

TEST(CimageTest, CloneCopiesEveryByteIntoMemoryOfItsOwn) {
    Cimage img;
    ASSERT_TRUE(img.CreateNewImage(5, 2));
    Mark(img);
    // Mark never writes byte 15, so the 77 reaches the clone only if whole rows are copied and not
    // just their pixels.
    img.Pixels()[15] = 77; // padding
    Cimage copy = img.Clone();
    ASSERT_EQ(copy.Width(), 5);
    ASSERT_EQ(copy.Height(), 2);
    ASSERT_EQ(copy.Stride(), 16);
    EXPECT_NE(copy.Pointer(), img.Pointer());
    EXPECT_NE(copy.Hdc(), img.Hdc());
    EXPECT_TRUE(std::equal(copy.Pixels().begin(), copy.Pixels().end(), img.Pixels().begin(),
                           img.Pixels().end()));
    // Each side is changed at a different byte and the other side is then read there: the source
    // must still hold 1 at byte 0 and the clone 11 at byte 3. Shared memory would fail both
    // checks.
    copy.Pixels()[0] = 0;
    img.Pixels()[3] = 0;
    EXPECT_EQ(img.Pixels()[0], Marked(0, 0).b);
    EXPECT_EQ(copy.Pixels()[3], Marked(1, 0).b);

    const Cimage empty;
    const Cimage emptyCopy = empty.Clone();
    EXPECT_EQ(emptyCopy.handle(), nullptr);
    EXPECT_EQ(emptyCopy.Width(), 0);
}

// A 3 x 2 source picture and a white 6 x 4 destination surface for the blits.
class BlitTest : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use both members
    // without checking them again.
    void SetUp() override {
        ASSERT_TRUE(m_Src.CreateNewImage(3, 2));
        Mark(m_Src);
        ASSERT_TRUE(m_Dest.Resize(6, 4, 255, 255, 255));
    }

    Bgr Dest(int x, int y) const { return At(m_Dest.Pixels(), x, y); }

    Cimage m_Src;
    gdi::Surface m_Dest;
};

TEST_F(BlitTest, OutPutWithDefaultsCopiesTheWholeBufferToTheOrigin) {
    ASSERT_TRUE(m_Src.OutPut(m_Dest.Dc()));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(Dest(x, y), x < 3 && y < 2 ? Marked(x, y) : kWhite) << x << ", " << y;
        }
    }
}

TEST_F(BlitTest, OutPutIsClippedToTheDestination) {
    // Source row 0 falls on row -1 and is cut off, so source row 1 lands on row 0. Source columns
    // 0 and 1 land on 4 and 5, and column 2 would be at 6, past the right edge.
    ASSERT_TRUE(m_Src.OutPut(m_Dest.Dc(), 4, -1));
    EXPECT_EQ(Dest(4, 0), Marked(0, 1));
    EXPECT_EQ(Dest(5, 0), Marked(1, 1));
    EXPECT_EQ(Dest(4, 1), kWhite);
}

TEST_F(BlitTest, BlitsFromAnEmptyBufferFail) {
    const Cimage empty;
    EXPECT_FALSE(empty.OutPut(m_Dest.Dc()));
    EXPECT_FALSE(empty.Render(m_Dest.Dc()));
    // A refused blit must also leave the surface as it was.
    EXPECT_EQ(Dest(0, 0), kWhite);
}

TEST_F(BlitTest, RenderWithDefaultsDrawsUnscaledAtTheOrigin) {
    ASSERT_TRUE(m_Src.Render(m_Dest.Dc()));
    EXPECT_EQ(Dest(2, 1), Marked(2, 1));
    EXPECT_EQ(Dest(3, 1), kWhite);
    EXPECT_EQ(Dest(2, 2), kWhite);
    // Render leaves this mode set on the destination context; it is the mode that repeats or drops
    // whole pixels instead of mixing them, which the scaling test depends on.
    EXPECT_EQ(m_Dest.Dc()->StretchMode, gdi::kColorOnColor);
}

TEST_F(BlitTest, RenderClampsANegativeSourceOriginToZero) {
    // The arguments after the context are destination x, y, width and height, then source x, y,
    // width and height. The origin (-5, -1) is treated as (0, 0), so the picture is not shifted.
    ASSERT_TRUE(m_Src.Render(m_Dest.Dc(), 0, 0, 0, 0, -5, -1));
    EXPECT_EQ(Dest(0, 0), Marked(0, 0));
    EXPECT_EQ(Dest(2, 1), Marked(2, 1));
}

TEST_F(BlitTest, EnlargingRepeatsAndReducingDropsWholeColumns) {
    // Source column under the centre of each destination column: 0 0 1 1 2 2.
    ASSERT_TRUE(m_Src.Render(m_Dest.Dc(), 0, 0, 6, 4));
    // Destination column x samples source column floor((x + 0.5) * 3 / 6): x = 1 gives 0.75, hence
    // 0, and x = 2 gives 1.25, hence 1. Row 3 samples floor(3.5 * 2 / 4) = 1.
    const int expected[] = {0, 0, 1, 1, 2, 2};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(Dest(x, 3), Marked(expected[x], 1)) << "column " << x;
    }
    // 3 x 2 into 2 x 1: the centres fall on source columns 0 and 2 of source row 1; column 1
    // and row 0 are dropped.
    ASSERT_TRUE(m_Src.Render(m_Dest.Dc(), 0, 0, 2, 1));
    EXPECT_EQ(Dest(0, 0), Marked(0, 1));
    EXPECT_EQ(Dest(1, 0), Marked(2, 1));
}

TEST_F(BlitTest, ANegativeSourceWidthMirrorsIntoTheSpanLeftOfDestX) {
    // Both calls give the destination extent -3 from column 3: columns 0 to 2, mirrored.
    for (const int destWidth : {3, 0}) {
        // The surface is made white again so that the second round cannot pass on pixels drawn by
        // the first.
        ASSERT_TRUE(m_Dest.Resize(6, 4, 255, 255, 255));
        ASSERT_TRUE(m_Src.Render(m_Dest.Dc(), 3, 0, destWidth, 0, 0, 0, -3, 0));
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(Dest(x, 0), Marked(2 - x, 0)) << "DestWidth " << destWidth << " x " << x;
        }
        EXPECT_EQ(Dest(3, 0), kWhite);
    }
}

TEST_F(BlitTest, ANegativeSourceHeightMirrorsUpsideDown) {
    // The height -2 from row 2 covers rows 1 and 0, so source row 0 ends up on row 1 and source
    // row 1 on row 0; row 2 itself stays white.
    ASSERT_TRUE(m_Src.Render(m_Dest.Dc(), 0, 2, 0, 0, 0, 0, 0, -2));
    EXPECT_EQ(Dest(1, 0), Marked(1, 1));
    EXPECT_EQ(Dest(1, 1), Marked(1, 0));
    EXPECT_EQ(Dest(1, 2), kWhite);
}

TEST_F(BlitTest, ANegativeSourceWidthIntoAFullSpanAtTheOriginDrawsNothingInside) {
    // DestWidth 100 becomes -100 from column 0: the columns -100 to -1.
    ASSERT_TRUE(m_Src.Render(m_Dest.Dc(), 0, 0, 100, 0, 0, 0, -3, 0));
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(Dest(x, 0), kWhite);
    }
}

TEST(GdiTest, BlitWithinOneBitmapMovingDownCopiesTheOriginalRows) {
    gdi::Surface s;
    ASSERT_TRUE(s.Resize(1, 3, 0, 0, 0));
    // Pixels gives a const bitmap, so the cast is needed to set bytes directly. Each one-pixel row
    // takes 4 bytes, which puts the blue values at 0, 4 and 8.
    auto& bits = const_cast<gdi::Bitmap&>(s.Pixels()).Bits;
    bits[0] = 1;
    bits[4] = 2;
    bits[8] = 3;
    // Rows 0 and 1 move to rows 1 and 2 of the same bitmap. Copying from the top down would
    // overwrite row 1 before it was read and give 1, 1, 1 instead of 1, 1, 2.
    ASSERT_TRUE(gdi::BitBlt(s.Dc(), 0, 1, 1, 2, s.Dc(), 0, 0, gdi::kSrcCopy));
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[4], 1);
    EXPECT_EQ(bits[8], 2);
    // Sideways by one pixel within one row: the bytes overlap.
    gdi::Surface row;
    ASSERT_TRUE(row.Resize(3, 1, 0, 0, 0));
    auto& rowBits = const_cast<gdi::Bitmap&>(row.Pixels()).Bits;
    rowBits[0] = 1;
    rowBits[3] = 2;
    rowBits[6] = 3;
    // Source bytes 0 to 5 go to bytes 3 to 8, so 3 to 5 are both read and written; a plain forward
    // copy would spread the first pixel and leave 1 at byte 6.
    ASSERT_TRUE(gdi::BitBlt(row.Dc(), 1, 0, 2, 1, row.Dc(), 0, 0, gdi::kSrcCopy));
    EXPECT_EQ(rowBits[3], 1);
    EXPECT_EQ(rowBits[6], 2);
}

// A screen of the given resolution.
Screen ScreenAt(double dpiX, double dpiY) {
    Screen screen;
    screen.SetDpi(dpiX, dpiY);
    return screen;
}

TEST(HimetricTest, ConvertsAtTheScreensTwipsPerPixelWithHalvesToEven) {
    struct Case {
        double dpi;
        int himetric;
        int pixels;
    };

    // An inch is 2540 HIMETRIC or 1440 twips, and a pixel is 15 twips at 96 dots per inch and 16
    // at 90. So 127 at 90 is 72 twips or 4.5 pixels, which goes to 4, while 381 is 13.5 and goes
    // to 14.
    const Case cases[] = {
        {96, 15875, 600}, {96, 2540, 96}, {96, 26, 1},   {96, 13, 0},
        {96, -2540, -96}, {90, 127, 4},   {90, 381, 14}, {96, 1491308, 56364},
    };
    for (const Case& c : cases) {
        const Screen screen = ScreenAt(c.dpi, c.dpi);
        EXPECT_EQ(Cimage::HimetricToPixels(c.himetric, true, screen), c.pixels)
            << c.himetric << " at " << c.dpi;
        EXPECT_EQ(Cimage::HimetricToPixels(c.himetric, false, screen), c.pixels);
    }
    // Equal resolutions cannot show which axis is used; these differ, so true must pick the
    // horizontal one and false the vertical.
    const Screen uneven = ScreenAt(90, 96);
    EXPECT_EQ(Cimage::HimetricToPixels(127, true, uneven), 4);  // 16 twips: 4.5
    EXPECT_EQ(Cimage::HimetricToPixels(127, false, uneven), 5); // 15 twips: 4.8
    // A new screen stands at 96 dots per inch; non-positive resolutions leave it so.
    EXPECT_EQ(Cimage::HimetricToPixels(2540, true, Screen{}), 96);
    EXPECT_EQ(Cimage::HimetricToPixels(2540, false, ScreenAt(0, -3)), 96);
}

TEST(HimetricTest, ALengthWhoseTwipsLeaveThe32BitRangeIsAnError) {
    const Screen screen;
    // 1491309 * 1440 is 2147484960, just above the 32-bit limit of 2147483647, while the 1491308
    // in the table above gives 2147483520 and still converts.
    EXPECT_FALSE(Cimage::HimetricToPixels(1491309, true, screen));
    EXPECT_FALSE(Cimage::HimetricToPixels(-1491309, false, screen));
    EXPECT_FALSE(Cimage::HimetricToPixels(std::numeric_limits<int>::max(), true, screen));
}

gdi::Bitmap MarkedBitmap(int width, int height) {
    auto bmp = gdi::CreateDibSection(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto o = static_cast<std::size_t>(y) * static_cast<std::size_t>(bmp->Stride) +
                           3 * static_cast<std::size_t>(x);
            const Bgr c = Marked(x, y);
            bmp->Bits[o] = static_cast<std::uint8_t>(c.b);
            bmp->Bits[o + 1] = static_cast<std::uint8_t>(c.g);
            bmp->Bits[o + 2] = static_cast<std::uint8_t>(c.r);
        }
    }
    // The dereferenced result is not a local variable, so a plain return would copy the bitmap;
    // the explicit move hands over its pixel memory.
    return std::move(*bmp);
}

TEST(HimetricTest, ImportGivesThePicturesOwnPixelsUprightAtAnyResolution) {
    for (const double dpi : {96.0, 90.0, 120.0, 144.0, 72.0}) {
        // The size must survive rounding to HIMETRIC and back: at 96 dots per inch 5 pixels are
        // about 132 units, which make 74.8 twips, and a fifteenth of that rounds to 5.
        const Picture picture(MarkedBitmap(5, 3), ScreenAt(dpi, dpi));
        Cimage img;
        ASSERT_TRUE(img.LoadPictureFromStdPicture(&picture)) << dpi;
        ASSERT_EQ(img.Width(), 5);
        ASSERT_EQ(img.Height(), 3);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                // Green depends on the row, so an import that turned the picture upside down would
                // fail here.
                EXPECT_EQ(At(img, x, y), Marked(x, y)) << x << ", " << y << " at " << dpi;
            }
        }
    }
}

TEST(HimetricTest, ImportWithoutAUsablePictureLeavesTheHeldImage) {
    Cimage img;
    ASSERT_TRUE(img.CreateNewImage(2, 2));
    img.FillGray();
    const std::uint8_t* pixels = img.Pointer();
    EXPECT_FALSE(img.LoadPictureFromStdPicture(nullptr));
    const Picture nothing{gdi::Bitmap{}};
    EXPECT_FALSE(img.LoadPictureFromStdPicture(&nothing));
    // 60000 pixels at 96 dots per inch are 1587500 HIMETRIC: past the 32-bit twips.
    const Picture tooWide(MarkedBitmap(60000, 1));
    EXPECT_FALSE(img.LoadPictureFromStdPicture(&tooWide));
    // Checked once after all three refusals, so none of them may have replaced or cleared the grey
    // image.
    EXPECT_EQ(img.Pointer(), pixels);
    EXPECT_EQ(img.Width(), 2);
    EXPECT_EQ(img.Pixels()[0], 127);
}

} // namespace
} // namespace velorin::image
