// SPDX-License-Identifier: MIT
#include "editor/workspace.h"
#include "image/gdi.h"
#include "image/picture.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::editor {
namespace {

// Checks how a picture is fitted, placed, loaded and released in the two-box workspace. The
// FitSize cases test the arithmetic alone; the other tests drive a real Workspace whose hooks
// write into the fixture, so decoded paths, error texts and refresh counts can be read back. A
// test first registers a size with Offer and then loads that name; the decode hook looks the size
// up and builds a marked bitmap from it, or returns nothing for an unknown name. Expected sizes
// and positions stand as plain numbers in the case tables.
struct FitCase {
    const char* name;
    int width, height;
    int left, top, fittedWidth, fittedHeight;
};

class FitSizeTest : public testing::TestWithParam<FitCase> {};

// The offsets centre the result in the 600 x 600 box and drop a half: height 421 leaves 179, so
// the top is 89. The scaled sides agree with adding 0.5 and rounding ties to even: 705 * 0.6 = 423
// becomes 423.5 and so 424, while 700 * 0.6 = 420 becomes 420.5 and so 420.
TEST_P(FitSizeTest, FitsIntoTheBoxWithoutEnlarging) {
    const FitCase& c = GetParam();
    // No case expects -1, so an output that FitSize leaves unset fails the comparison.
    int left = -1, top = -1, w = -1, h = -1;
    API::FitSize(c.width, c.height, 600, 600, left, top, w, h);
    EXPECT_EQ(w, c.fittedWidth);
    EXPECT_EQ(h, c.fittedHeight);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(top, c.top);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FitSizeTest,
    testing::Values(FitCase{"SmallStays", 100, 50, 250, 275, 100, 50},
                    FitCase{"BoxSizeStays", 600, 600, 0, 0, 600, 600},
                    FitCase{"OddProductGoesToEvenBelow", 1200, 800, 0, 100, 600, 400},
                    FitCase{"IntegralEvenProductStays", 1000, 700, 0, 90, 600, 420},
                    FitCase{"HalfProductRoundsUp", 1000, 705, 0, 88, 600, 424},
                    FitCase{"FractionRoundsUp", 1000, 701, 0, 89, 600, 421},
                    FitCase{"FullHd", 1920, 1080, 0, 131, 600, 338},
                    FitCase{"TallLimitedByHeight", 500, 1000, 150, 0, 300, 600},
                    FitCase{"TallOddWidth", 501, 1000, 149, 0, 301, 600},
                    FitCase{"EqualRatiosTakeTheHeightBranch", 1000, 1000, 0, 0, 600, 600},
                    FitCase{"ThinSideNeverZero", 4000, 3, 0, 299, 600, 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FitSizeTest, AScaledSidePastSixteenBitsIsAnOverflow) {
    int left = 0, top = 0, w = 0, h = 0;
    // Equal ratios of 0.5: the width becomes 50000.5 rounded, beyond 32767.
    EXPECT_THROW(API::FitSize(100000, 200000, 50000, 100000, left, top, w, h), std::overflow_error);
}

// Pixel (x, y) of the stub pictures: blue x, green y, red 200 (sizes stay below 256 where read).
gdi::Bitmap MarkedBitmap(int width, int height) {
    auto bmp = gdi::CreateDibSection(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows start at multiples of Stride, not of 3 * width, because they carry padding: at
            // width 5 a row takes 16 bytes, so pixel (4, 1) starts at 16 + 12 = 28.
            const auto o = static_cast<std::size_t>(y) * static_cast<std::size_t>(bmp->Stride) +
                           3 * static_cast<std::size_t>(x);
            // The cast wraps at 256, so x = 300 stores 44. The constant red is the channel to test
            // in larger pictures.
            bmp->Bits[o] = static_cast<std::uint8_t>(x);
            bmp->Bits[o + 1] = static_cast<std::uint8_t>(y);
            bmp->Bits[o + 2] = 200;
        }
    }
    return std::move(*bmp);
}

// A workspace whose decoder knows a few named pictures by size and records what it shows.
class WorkspaceTest : public testing::Test {
protected:
    WorkspaceTest() : m_Ws(MakeHooks(), Colour{10, 20, 30}) {}

    Hooks MakeHooks() {
        Hooks hooks;
        hooks.DecodePicture = [this](const std::string& path) -> std::optional<image::Picture> {
            // Recorded before the lookup, so a path that fails to decode is listed too.
            m_Decoded.push_back(path);
            const auto found = m_Sizes.find(path);
            if (found == m_Sizes.end()) {
                return std::nullopt;
            }
            return image::Picture(MarkedBitmap(found->second.first, found->second.second));
        };
        hooks.ShowError = [this](const std::string& text) { m_Errors.push_back(text); };
        // Both arms are int lvalues, so the conditional yields the counter itself and the
        // increment lands in the member.
        hooks.Refresh = [this](Box box) { ++(box == Box::Src ? m_SrcRefreshes : m_DestRefreshes); };
        return hooks;
    }

    // Must run before the load that names the path; offering the same path again replaces its
    // size.
    void Offer(const std::string& path, int width, int height) { m_Sizes[path] = {width, height}; }

    // An empty span passes, so a size check has to stand beside it where emptiness would be an
    // error.
    static bool AllBytes(std::span<const std::uint8_t> bytes, std::uint8_t value) {
        return std::all_of(bytes.begin(), bytes.end(), [value](auto b) { return b == value; });
    }

    // Pixel bytes only: a backing image's row padding is never drawn.
    static bool AllPixels(const gdi::Bitmap& bmp, std::uint8_t value) {
        const auto stride = static_cast<std::size_t>(bmp.Stride);
        const auto bytes = 3 * static_cast<std::size_t>(bmp.Width);
        for (int y = 0; y < bmp.Height; ++y) {
            // Takes the first 3 * Width bytes of the row and leaves the rest of the stride: for 5
            // pixels, 15 of 16 bytes.
            const auto row =
                std::span(bmp.Bits).subspan(static_cast<std::size_t>(y) * stride, bytes);
            if (!AllBytes(row, value)) {
                return false;
            }
        }
        return true;
    }

    // Checks the box and its backing image together, so a box resized without a new backing fails.
    // Left and Top are doubles because centring an odd size gives halves, such as 154.5.
    static void ExpectPlacement(const PictureBox& box, double left, double top, int width,
                                int height) {
        EXPECT_DOUBLE_EQ(box.Left, left);
        EXPECT_DOUBLE_EQ(box.Top, top);
        EXPECT_EQ(box.Width, width);
        EXPECT_EQ(box.Height, height);
        EXPECT_EQ(box.Backing.Pixels().Width, width);
        EXPECT_EQ(box.Backing.Pixels().Height, height);
    }

    std::map<std::string, std::pair<int, int>> m_Sizes;
    std::vector<std::string> m_Decoded;
    std::vector<std::string> m_Errors;
    int m_SrcRefreshes = 0;
    int m_DestRefreshes = 0;
    // Declared last on purpose: the constructor hands it lambdas that hold this, so the maps,
    // lists and counters they touch must be built before the workspace and destroyed after it.
    Workspace m_Ws;
};

// The expected positions put the box centres at (305, 305) and (920, 305) whatever the size: 255 +
// 100 / 2 = 305, 5 + 600 / 2 = 305 and 154.5 + 301 / 2 = 305. Both boxes share one top.
struct PlacementCase {
    const char* name;
    int width, height;
    double zoom;
    double srcLeft, destLeft, top;
    int showWidth, showHeight;
};

// Adds only the parameter interface, since WorkspaceTest already derives from testing::Test and
// TestWithParam would bring in a second Test base.
class LoadPlacementTest : public WorkspaceTest,
                          public testing::WithParamInterface<PlacementCase> {};

TEST_P(LoadPlacementTest, CentresBothBoxesOnTheirPointsAtTheFittedSize) {
    const PlacementCase& c = GetParam();
    Offer("pic", c.width, c.height);
    m_Ws.LoadImageFile("pic");
    ASSERT_TRUE(m_Errors.empty());
    ASSERT_TRUE(m_Ws.HasPicture());
    EXPECT_EQ(m_Ws.m_ShowWidth, c.showWidth);
    EXPECT_EQ(m_Ws.m_ShowHeight, c.showHeight);
    // The zoom follows from the rounded width, not from the box ratio: 501 x 1000 is shown 301
    // wide, so it is 301 / 501, about 0.6008, and not 0.6.
    EXPECT_DOUBLE_EQ(m_Ws.m_ZoomFactor, c.zoom);
    ExpectPlacement(m_Ws.PicSrc, c.srcLeft, c.top, c.showWidth, c.showHeight);
    ExpectPlacement(m_Ws.PicDest, c.destLeft, c.top, c.showWidth, c.showHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LoadPlacementTest,
    testing::Values(PlacementCase{"OneToOne", 100, 50, 1.0, 255, 870, 280, 100, 50},
                    PlacementCase{"Halved", 1200, 800, 0.5, 5, 620, 105, 600, 400},
                    PlacementCase{"Tall", 500, 1000, 0.6, 155, 770, 5, 300, 600},
                    PlacementCase{"HalfPixelLeft", 501, 1000, 301.0 / 501, 154.5, 769.5, 5, 301,
                                  600}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WorkspaceTest, LoadMakesAPristineCopyAGreyResultAndAnAllUnknownTrimap) {
    Offer("pic", 5, 2);
    m_Ws.LoadImageFile("pic");
    ASSERT_TRUE(m_Ws.HasPicture());
    const image::Cimage& img = *m_Ws.m_Image;
    EXPECT_EQ(img.Width(), 5);
    EXPECT_EQ(img.Height(), 2);
    EXPECT_EQ(img.Pixels()[3 * 4 + 16], 4); // blue of (4, 1)
    EXPECT_TRUE(std::equal(img.Pixels().begin(), img.Pixels().end(),
                           m_Ws.m_Pristine.Pixels().begin(), m_Ws.m_Pristine.Pixels().end()));
    // Equal bytes at a different address: the pristine copy has its own buffer, so painting on the
    // working image cannot reach it.
    EXPECT_NE(m_Ws.m_Pristine.Pointer(), img.Pointer());
    EXPECT_EQ(m_Ws.m_Result.Width(), 5);
    EXPECT_TRUE(AllBytes(m_Ws.m_Result.Pixels(), 127));
    // The trimap has one byte per pixel with rows padded to a multiple of 4: width 5 gives 8, and
    // two rows give 16. The padding bytes are set to 127 as well.
    EXPECT_EQ(m_Ws.m_TrimapStride, 8);
    EXPECT_EQ(m_Ws.m_Trimap.size(), 16U);
    EXPECT_TRUE(AllBytes(m_Ws.m_Trimap, 127));
    // The boxes show the pictures: the working image on the left, grey on the right.
    const gdi::Bitmap& src = m_Ws.PicSrc.Backing.Pixels();
    EXPECT_EQ(src.Bits[static_cast<std::size_t>(src.Stride) + 3 * std::size_t{4}], 4);
    EXPECT_TRUE(AllPixels(m_Ws.PicDest.Backing.Pixels(), 127));
    EXPECT_GT(m_SrcRefreshes, 0);
    EXPECT_GT(m_DestRefreshes, 0);
    // The last step takes the pen from the scroll bar.
    EXPECT_EQ(m_Ws.m_PenSize, 10);
    EXPECT_EQ(m_Ws.LblPen, "10");
}

TEST_F(WorkspaceTest, TheStartUpPictureIsOneJpgInTheProgramFolder) {
    Offer("/opt/bench/1.jpg", 8, 8);
    m_Ws.Load("/opt/bench");
    // Comparing the whole list also shows that nothing else was decoded.
    ASSERT_EQ(m_Decoded, std::vector<std::string>{"/opt/bench/1.jpg"});
    EXPECT_TRUE(m_Errors.empty());
    EXPECT_TRUE(m_Ws.HasPicture());
}

TEST_F(WorkspaceTest, AMissingStartUpPictureLeavesTheDesignBoxesAndTheStartValues) {
    m_Ws.Load("/nowhere");
    EXPECT_EQ(m_Errors, std::vector<std::string>{kLoadFailedText});
    EXPECT_FALSE(m_Ws.HasPicture());
    EXPECT_DOUBLE_EQ(m_Ws.m_ZoomFactor, 1.0);
    // 20 is the value before any load; a successful load would have left 10.
    EXPECT_EQ(m_Ws.m_PenSize, 20);
    // These are the design positions, not the centring of a load: 4 + 300 = 304, where a loaded
    // picture is centred on 305.
    ExpectPlacement(m_Ws.PicSrc, 4, 6, 600, 600);
    ExpectPlacement(m_Ws.PicDest, 622, 6, 600, 600);
    const gdi::Bitmap& backing = m_Ws.PicDest.Backing.Pixels();
    // The colour given to the workspace's constructor fills the backing, its three values in byte
    // order.
    EXPECT_EQ(backing.Bits[0], 10);
    EXPECT_EQ(backing.Bits[1], 20);
    EXPECT_EQ(backing.Bits[2], 30);
    EXPECT_TRUE(m_Ws.m_Trimap.empty());
}

TEST_F(WorkspaceTest, AFailedLoadReleasesTheWorkingImageAndKeepsTheRestOfThePreviousPicture) {
    Offer("good", 1200, 800);
    // Decodes, but 60000 pixels are too wide for the import's HIMETRIC conversion.
    Offer("too wide", 60000, 1);
    m_Ws.LoadImageFile("good");
    ASSERT_TRUE(m_Ws.HasPicture());
    // A marker that differs from the fill value 127, so a trimap rebuilt by a failing load would
    // be noticed.
    m_Ws.m_Trimap[0] = 255;
    const std::uint8_t* pristine = m_Ws.m_Pristine.Pointer();
    // The two names fail at different stages, in the decoder and in the import after it. The
    // second pass also starts with no working image left, so failing twice in a row is covered.
    for (const char* bad : {"missing", "too wide"}) {
        m_Errors.clear();
        m_Ws.LoadImageFile(bad);
        EXPECT_EQ(m_Errors, std::vector<std::string>{kLoadFailedText}) << bad;
        // After a failed load the image object still exists with a null handle, whereas Unload
        // leaves m_Image itself null. HasPicture is false in both states.
        EXPECT_EQ(m_Ws.m_Image->handle(), nullptr);
        EXPECT_FALSE(m_Ws.HasPicture());
        EXPECT_EQ(m_Ws.m_Pristine.Pointer(), pristine);
        EXPECT_EQ(m_Ws.m_Result.Width(), 1200);
        EXPECT_EQ(m_Ws.m_Trimap[0], 255);
        EXPECT_EQ(m_Ws.m_TrimapStride, 1200);
        EXPECT_DOUBLE_EQ(m_Ws.m_ZoomFactor, 0.5);
        EXPECT_EQ(m_Ws.m_ShowWidth, 600);
        ExpectPlacement(m_Ws.PicSrc, 5, 105, 600, 400);
        // The left box still shows the good picture.
        EXPECT_EQ(m_Ws.PicSrc.Backing.Pixels().Bits[2], 200);
    }
}

TEST_F(WorkspaceTest, ASecondLoadDiscardsThePaintingOfTheFirst) {
    Offer("first", 7, 3);
    Offer("second", 9, 4);
    m_Ws.LoadImageFile("first");
    // The trimap and the result are changed away from 127, so the checks below fail if the second
    // load keeps anything of them.
    std::fill(m_Ws.m_Trimap.begin(), m_Ws.m_Trimap.end(), 255);
    m_Ws.m_Result.Pixels()[0] = 0;
    m_Ws.LoadImageFile("second");
    ASSERT_TRUE(m_Ws.HasPicture());
    // Width 9 pads to 12, and 12 * 4 rows = 48; the first picture had 8 * 3 = 24 bytes.
    EXPECT_EQ(m_Ws.m_TrimapStride, 12);
    EXPECT_EQ(m_Ws.m_Trimap.size(), 48U);
    EXPECT_TRUE(AllBytes(m_Ws.m_Trimap, 127));
    EXPECT_TRUE(AllBytes(m_Ws.m_Result.Pixels(), 127));
    EXPECT_TRUE(AllPixels(m_Ws.PicDest.Backing.Pixels(), 127));
}

TEST_F(WorkspaceTest, UnloadReleasesAllThreeBuffersAndDropsTheWorkingImage) {
    Offer("pic", 4, 4);
    m_Ws.LoadImageFile("pic");
    m_Ws.Unload();
    EXPECT_EQ(m_Ws.m_Result.handle(), nullptr);
    EXPECT_EQ(m_Ws.m_Pristine.handle(), nullptr);
    EXPECT_EQ(m_Ws.m_Image, nullptr);
    EXPECT_FALSE(m_Ws.HasPicture());
    m_Ws.Unload(); // a second close finds nothing to release
}

} // namespace
} // namespace velorin::editor
