// SPDX-License-Identifier: MIT
#include "editor/view_render.h"
#include "editor/view_transform.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::editor {
namespace {

// Checks how a picture is mapped onto a pane and drawn there: fitting, zooming about a point,
// panning, and the screen rectangle covering changed image pixels. The tests build a view through
// one helper, which sets the pane and then the picture, so each view starts out fitted. They then
// probe it with ToImage, which turns a screen pixel into image coordinates, and compare against
// limits worked out by hand. The last test draws small pictures through RenderView and reads the
// bytes back, tying the drawing to the same mapping.
ViewTransform Shown(int width, int height, int paneWidth, int paneHeight) {
    ViewTransform view;
    view.SetPane(paneWidth, paneHeight);
    view.SetPicture(width, height);
    return view;
}

// The expected scale is the smaller of the two pane-to-picture ratios, capped at 8. For the 50 x
// 20 picture the ratios are 12 and 20, so 8 applies; it then covers 400 x 160 screen pixels and
// centring leaves margins of 100 and 120.
struct FitCase {
    const char* name;
    int width, height, paneWidth, paneHeight;
    double scale;
    Vertex first; // the first screen column and row that show the picture
};

class FitTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitTest, WholePictureCentredAsLargeAsItFits) {
    const FitCase& c = GetParam();
    const ViewTransform view = Shown(c.width, c.height, c.paneWidth, c.paneHeight);
    EXPECT_DOUBLE_EQ(view.Scale(), c.scale);
    EXPECT_TRUE(view.Fitted());
    // One pixel up and left of the picture must map below zero. This needs rounding down: at scale
    // 0.1 or with no margin, truncating toward zero would turn a small negative coordinate into 0.
    const Vertex before = view.ToImage(c.first.x - 1, c.first.y - 1);
    const Vertex first = view.ToImage(c.first.x, c.first.y);
    // Equal margins on both sides let the far corner be found by mirroring the first shown pixel.
    const Vertex last = view.ToImage(c.paneWidth - 1 - c.first.x, c.paneHeight - 1 - c.first.y);
    const Vertex after = view.ToImage(c.paneWidth - c.first.x, c.paneHeight - c.first.y);
    EXPECT_LT(before.x, 0);
    EXPECT_LT(before.y, 0);
    EXPECT_GE(first.x, 0);
    EXPECT_GE(first.y, 0);
    EXPECT_LT(last.x, c.width);
    EXPECT_LT(last.y, c.height);
    EXPECT_GE(after.x, c.width);
    EXPECT_GE(after.y, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, FitTest,
    testing::Values(FitCase{"Photo24MpInBenchPane", 6000, 4000, 600, 400, 0.1, {0, 0}},
                    FitCase{"SmallPictureEnlarged", 300, 200, 600, 400, 2.0, {0, 0}},
                    FitCase{"TinyPictureAtMostEightTimes", 50, 20, 600, 400, 8.0, {100, 120}},
                    FitCase{"ExactFitIsTheIdentity", 600, 400, 600, 400, 1.0, {0, 0}},
                    FitCase{"TallPictureCentredAcross", 1000, 2000, 600, 400, 0.2, {200, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

// How many screen columns of the pane show each image column.
std::map<int, int> ColumnsPerPixel(const ViewTransform& view) {
    std::map<int, int> count;
    for (int c = 0; c < view.PaneWidth(); ++c) {
        ++count[view.ToImage(c, 0).x];
    }
    return count;
}

TEST(ViewTransform, AtWholeScalesEveryPixelIsThatManyScreenPixelsWide) {
    // Half-way rounding would make pixels alternately narrower and wider on screen.
    for (const double scale : {1.0, 2.0, 4.0, 8.0}) {
        // The fractional pointer position tries to put the picture's origin between screen pixels.
        for (const double pointer : {0.0, 101.0, 333.7}) {
            ViewTransform view = Shown(6000, 4000, 600, 400);
            view.SetScaleAbout(pointer, 77, scale);
            view.Pan(0.5, 0); // a half-pixel drag must not break the lattice either
            const std::map<int, int> count = ColumnsPerPixel(view);
            // The first and last columns are left out because the pane's edge may cut them, so
            // they can be narrower than the scale.
            for (auto it = std::next(count.begin()); it != std::prev(count.end()); ++it) {
                ASSERT_EQ(it->second, static_cast<int>(scale))
                    << "scale " << scale << " pointer " << pointer << " column " << it->first;
            }
        }
    }
}

TEST(ViewTransform, ZoomKeepsThePixelUnderThePointerAndStaysInRange) {
    ViewTransform view = Shown(6000, 4000, 600, 400);
    view.SetScaleAbout(300, 200, 1);
    const Vertex under = view.ToImage(421, 133);
    view.ZoomAbout(421, 133, 4);
    EXPECT_DOUBLE_EQ(view.Scale(), 4.0);
    EXPECT_FALSE(view.Fitted());
    EXPECT_EQ(view.ToImage(421, 133), under);
    // The factor multiplies the current scale, so this asks for 400 and is held at the maximum,
    // still anchored on the same pixel.
    view.ZoomAbout(421, 133, 100);
    EXPECT_DOUBLE_EQ(view.Scale(), ViewTransform::kMaxScale);
    EXPECT_EQ(view.ToImage(421, 133), under);
    // The lower limit for this large picture is its fitted scale, 600 / 6000 = 0.1.
    view.ZoomAbout(10, 10, 1e-6);
    EXPECT_DOUBLE_EQ(view.Scale(), 0.1);
    EXPECT_TRUE(view.Fitted());
    EXPECT_LT(view.ToImage(-1, -1).x, 0); // whole and in place again
    EXPECT_GE(view.ToImage(0, 0).x, 0);
}

TEST(ViewTransform, PanStopsWhereThePictureEndsAndTheNextPaneKeepsTheZoom) {
    ViewTransform view = Shown(6000, 4000, 600, 400);
    view.SetScaleAbout(300, 200, 4);
    // A huge drag shows the clamping: the picture's top left corner stops at the pane's.
    view.Pan(1e9, 1e9);
    EXPECT_EQ(view.ToImage(0, 0), (Vertex{0, 0}));
    view.Pan(-1e9, -1e9);
    EXPECT_EQ(view.ToImage(599, 399), (Vertex{5999, 3999}));
    // At scale 4 the 400 pane rows show 100 image rows, so the top one is 3900.
    const int bottomRow = view.ToImage(0, 0).y;
    view.SetPane(800, 300); // wider: stays covered; lower: keeps its top
    EXPECT_DOUBLE_EQ(view.Scale(), 4.0);
    EXPECT_EQ(view.ToImage(799, 0).x, 5999);
    EXPECT_EQ(view.ToImage(0, 0).y, bottomRow);
    view.SetPicture(50, 50); // a new picture is shown fitted
    EXPECT_TRUE(view.Fitted());
    EXPECT_DOUBLE_EQ(view.Scale(), 6.0);
    // 6 times 0.01 would be 0.06, but the fitted scale of 6 is above 1, so the limit here is 1 and
    // the view no longer counts as fitted.
    view.ZoomAbout(0, 0, 0.01); // a small picture zooms out as far as 100 %
    EXPECT_DOUBLE_EQ(view.Scale(), 1.0);
    EXPECT_FALSE(view.Fitted());
}

TEST(ViewTransform, ScreenRectCoversTheChangedPixelsInsideThePane) {
    ViewTransform view = Shown(6000, 4000, 600, 400);
    view.SetScaleAbout(0, 0, 4);
    // Right and Bottom are exclusive: this is 2 x 1 image pixels, or 8 x 4 screen pixels at scale
    // 4.
    const PixelRect changed{10, 20, 12, 21};
    const PixelRect r = view.ScreenRectOf(changed);
    int shown = 0;
    for (int y = 0; y < view.PaneHeight(); ++y) {
        for (int x = 0; x < view.PaneWidth(); ++x) {
            // Asking the mapping about every pane pixel gives an answer independent of
            // ScreenRectOf's own arithmetic.
            const Vertex p = view.ToImage(x, y);
            if (p.x >= changed.Left && p.x < changed.Right && p.y >= changed.Top &&
                p.y < changed.Bottom) {
                ++shown;
                ASSERT_TRUE(x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom)
                    << x << "," << y;
            }
        }
    }
    EXPECT_EQ(shown, 8 * 4);
    EXPECT_LE(r.Right - r.Left, 8 + 4); // a pixel of slack on each side at most
    EXPECT_LE(r.Bottom - r.Top, 4 + 4);
    EXPECT_TRUE(view.ScreenRectOf({1000, 1000, 1100, 1100}).Empty()); // off the pane
    EXPECT_EQ(view.ScreenRectOf({-5, -5, 1000000, 1000000}), (PixelRect{0, 0, 600, 400}));
}

TEST(RenderView, EachScreenPixelShowsTheImagePixelItsPointMapsTo) {
    // 3 x 2 picture at scale 2 in an 8 x 6 pane: centred, one background pixel around.
    const std::vector<std::uint8_t> bgr = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0,
                                           11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
    const std::vector<std::uint8_t> grey = {10, 20, 30, 0, 40, 50, 60, 0};
    ViewTransform view = Shown(3, 2, 8, 6);
    // The fitted scale would be 8 / 3; scale 2 gives a 6 x 4 picture with whole-pixel borders.
    view.SetScaleAbout(4, 3, 2);
    constexpr std::size_t kStride = 24;
    std::vector<std::uint8_t> screen(6 * kStride, 0xEE);
    const PixelTarget target{screen, 24, 8, 6};
    // Reads the first byte of a screen pixel, which is blue in this byte order.
    const auto at = [&](int x, int y) {
        return screen[static_cast<std::size_t>(y) * kStride + 3 * static_cast<std::size_t>(x)];
    };
    RenderView(view, {bgr, 12, 3, 2, 3}, target, {0, 0, 8, 6}, {200, 201, 202});
    const std::vector<std::vector<int>> blues = {{200, 200, 200, 200, 200, 200, 200, 200},
                                                 {200, 1, 1, 4, 4, 7, 7, 200},
                                                 {200, 1, 1, 4, 4, 7, 7, 200},
                                                 {200, 11, 11, 14, 14, 17, 17, 200},
                                                 {200, 11, 11, 14, 14, 17, 17, 200},
                                                 {200, 200, 200, 200, 200, 200, 200, 200}};
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(at(x, y), blues[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
                << x << "," << y;
        }
    }
    EXPECT_EQ(screen[3 * 1 + 24 + 2], 3); // red of pixel (0, 0)
    EXPECT_EQ(screen[0 + 2], 202);        // red of the background

    // A grey source shows as three equal bytes; only the given rectangle is drawn.
    RenderView(view, {grey, 4, 3, 2, 1}, target, {3, 3, 5, 4}, {});
    EXPECT_EQ(screen[3 * 3 + 3 * 24], 50);
    EXPECT_EQ(screen[3 * 4 + 3 * 24 + 2], 50);
    // Just right of and just below the rectangle, the blues from the first drawing must remain.
    EXPECT_EQ(at(5, 3), 17);
    EXPECT_EQ(at(3, 4), 14);
}

} // namespace
} // namespace velorin::editor
