// SPDX-License-Identifier: MIT
// Strokes through the workspace: display to image mapping, discs and bands along the pointer's
// path, the press-move-release rules, the circle and the pen-size scroll bar.
#include "editor/workspace.h"
#include "painted_workspace.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::editor {
namespace {

using test::Bgr;
using test::PixelOf;
using test::PristineColour;
using test::SetTrimap;
using test::SetUpPicture;
using test::TrimapAt;

// Averages two bytes whose sum is passed in, so the largest sum, 510, gives 255 and still fits.
// nearbyint follows the current rounding mode, by default ties to even: 5 gives 2.5 and then 2, 7
// gives 3.5 and then 4. Adding a half and truncating would give 3 for the first and break the
// exact colour comparisons.
std::uint8_t HalfEven(int sum) {
    return static_cast<std::uint8_t>(std::nearbyint(sum / 2.0));
}

// The tint expected under a foreground mark: the mean of the untouched colour and pure red, so
// blue and green are halved and red is averaged with 255. For (22, 18, 6) that is (11, 9, 130),
// the last from 130.5 rounded to even.
Bgr Foreground(Bgr c) {
    return {HalfEven(c.b), HalfEven(c.g), HalfEven(c.r + 255)};
}

// Records what the workspace reports through its hooks, so that a test can check both the buffers
// and the notifications. The workspace starts without a picture; a test that paints has to call
// SetUpPicture first.
class PointerTest : public testing::Test {
protected:
    PointerTest() {
        ws.m_Hooks.Refresh = [this](Box box) { refreshed.push_back(box); };
        ws.m_Hooks.CircleChanged = [this] { ++circleChanges; };
        ws.m_Hooks.SetPenLabel = [this](const std::string& text) { penLabels.push_back(text); };
        // Keeps the address of the result, not a copy of its pixels. A test can therefore tell how
        // many strokes ended and which image was handed over, but not what it held at that moment.
        ws.m_Hooks.StrokeEnd = [this](const image::Cimage& result) {
            snapshots.push_back(&result);
        };
    }

    // Counts over the picture's width and height, so the padding at the end of the trimap rows is
    // left out. The bounds come from the working image, which must therefore be loaded.
    int Marked(std::uint8_t value) const {
        int n = 0;
        for (int y = 0; y < ws.m_Image->Height(); ++y) {
            for (int x = 0; x < ws.m_Image->Width(); ++x) {
                n += TrimapAt(ws, x, y) == value ? 1 : 0;
            }
        }
        return n;
    }

    // Compares with the colour formula the picture was made from rather than with m_Pristine, so
    // damage to that buffer could not hide a change here.
    bool ImageIsUntouched() const {
        for (int y = 0; y < ws.m_Image->Height(); ++y) {
            for (int x = 0; x < ws.m_Image->Width(); ++x) {
                if (!(PixelOf(*ws.m_Image, x, y) == PristineColour(x, y))) {
                    return false;
                }
            }
        }
        return true;
    }

    Workspace ws;
    std::vector<Box> refreshed;
    int circleChanges = 0;
    std::vector<std::string> penLabels;
    std::vector<const image::Cimage*> snapshots;
};

TEST_F(PointerTest, DisplayToImageRoundsHalfToEven) {
    struct Case {
        double zoom;
        int display, image;
    };

    for (const Case c : {Case{0.5, 3, 6}, Case{0.4, 1, 2}, Case{0.4, 3, 8}, Case{0.4, -1, -2},
                         Case{0.4, 5, 12}, Case{1.0, 7, 7}}) {
        ws.m_ZoomFactor = c.zoom;
        EXPECT_EQ(ws.ToImageX(c.display), c.image) << c.zoom << " " << c.display;
        EXPECT_EQ(ws.ToImageY(c.display), c.image) << c.zoom << " " << c.display;
    }
}

// The band joining two discs is drawn when the pointer moved more than 2 pixels along at least one
// axis. The length of the step does not decide it: (2, 2) is about 2.8 pixels long and still gets
// no band.
TEST_F(PointerTest, StrokeDiscsAndBandOnlyBeyondTwoPixels) {
    struct Case {
        const char* name;
        Point to;
        bool band;
        int probeX, probeY; // in the band, outside both discs
    };

    // The probes sit just outside the discs of radius 10. For the step to (53, 50), pixel (51, 40)
    // has squared distances 101 and 104 to the centres, both above 100, yet it lies on the band's
    // upper edge, row 40. Only a band can mark it. The last case needs no special probe, so it
    // uses a far corner.
    const Case cases[] = {
        {"press without motion", {50, 50}, false, 45, 41},
        {"2 apart across", {52, 50}, false, 51, 40},
        {"3 apart across", {53, 50}, true, 51, 40},
        {"2 apart down", {50, 52}, false, 40, 51},
        {"3 apart down", {50, 53}, true, 40, 51},
        {"2 apart both", {52, 52}, false, 0, 0},
    };
    for (const Case& c : cases) {
        Workspace fresh;
        SetUpPicture(fresh, 100, 100);
        fresh.m_Button = 1;
        fresh.PaintStroke({50, 50}, c.to, 10);
        int outsideDiscs = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                const auto d2 = [&](int cx, int cy) {
                    return (x - cx) * (x - cx) + (y - cy) * (y - cy);
                };
                // A pixel exactly at the radius belongs to the disc, hence <= 100 and not < 100.
                const bool inDisc = d2(50, 50) <= 100 || d2(c.to.x, c.to.y) <= 100;
                const std::uint8_t t = TrimapAt(fresh, x, y);
                if (inDisc) {
                    ASSERT_EQ(t, 255) << c.name << " at " << x << "," << y;
                } else if (t != 127) {
                    ++outsideDiscs;
                }
            }
        }
        // Counting strays over the whole picture catches marks that the single probe would miss,
        // such as a band drawn on the other side.
        EXPECT_EQ(outsideDiscs > 0, c.band) << c.name;
        EXPECT_EQ(TrimapAt(fresh, c.probeX, c.probeY), c.band ? 255 : 127) << c.name;
    }
}

TEST_F(PointerTest, LongDiagonalStrokeLeavesNoGaps) {
    SetUpPicture(ws, 200, 150);
    ws.m_Button = 1;
    const double ax = 5, ay = 7, bx = 190, by = 143, radius = 10;
    ws.PaintStroke({5, 7}, {190, 143}, 10);
    for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 200; ++x) {
            // Distance of the pixel to the segment.
            const double t = std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) /
                                            ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)),
                                        0.0, 1.0);
            // With t held between 0 and 1 this is the distance to the segment, not to the endless
            // line through it, so the round ends are judged as well.
            const double d = std::hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay)));
            const std::uint8_t mark = TrimapAt(ws, x, y);
            // The band's slanted edges need not fall on whole pixels, so a pixel between 9 and 11
            // from the segment may go either way. Its colour is still checked below against
            // whatever mark it received.
            if (d <= radius - 1) {
                ASSERT_EQ(mark, 255) << x << "," << y;
            } else if (d > radius + 1) {
                ASSERT_EQ(mark, 127) << x << "," << y;
            }
            const Bgr want = mark == 255 ? Foreground(PristineColour(x, y)) : PristineColour(x, y);
            ASSERT_EQ(PixelOf(*ws.m_Image, x, y), want) << x << "," << y;
        }
    }
}

// Erasing with button 1 turns 255 back to 127 and with button 2 turns 0 back; the opposite mark
// stays. The columns cycle through 0, 127 and 255, so one stroke meets all three values.
TEST_F(PointerTest, EraseClearsOnlyTheButtonsOwnMarks) {
    // A colour written over the whole working image before erasing. Where it survives, the eraser
    // did not write the pixel; where a mark was cleared, the untouched picture's colour must have
    // replaced it.
    const Bgr marker{1, 2, 3};
    for (const int button : {1, 2}) {
        Workspace fresh;
        SetUpPicture(fresh, 30, 20);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 30; ++x) {
                SetTrimap(
                    fresh, x, y,
                    std::array<std::uint8_t, 3>{0, 127, 255}[static_cast<std::size_t>(x % 3)]);
                auto px = fresh.m_Image->Pixels();
                const auto stride = static_cast<std::size_t>(fresh.m_Image->Stride());
                const auto o =
                    static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x);
                px[o] = marker.b;
                px[o + 1] = marker.g;
                px[o + 2] = marker.r;
            }
        }
        fresh.ChkErase = true;
        fresh.m_Button = button;
        fresh.PaintStroke({0, 10}, {29, 10}, 40); // covers the whole picture
        const std::uint8_t own = button == 1 ? 255 : 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 30; ++x) {
                const std::uint8_t before =
                    std::array<std::uint8_t, 3>{0, 127, 255}[static_cast<std::size_t>(x % 3)];
                const bool cleared = before == own;
                EXPECT_EQ(TrimapAt(fresh, x, y), cleared ? 127 : before) << button;
                EXPECT_EQ(PixelOf(*fresh.m_Image, x, y), cleared ? PristineColour(x, y) : marker)
                    << button << " at " << x << "," << y;
            }
        }
    }
}

// With no button the call leaves trimap and image alone but still draws the source view and asks
// for its refresh once.
TEST_F(PointerTest, WithoutButtonStrokeOnlyRedrawsSource) {
    SetUpPicture(ws, 40, 30);
    ws.m_Button = 0;
    ws.PaintStroke({5, 5}, {35, 25}, 10);
    EXPECT_EQ(Marked(127), 40 * 30);
    EXPECT_TRUE(ImageIsUntouched());
    EXPECT_EQ(std::count(refreshed.begin(), refreshed.end(), Box::Src), 1);
    // The backing image of PicSrc (black before) shows the picture 1:1.
    const auto& backing = ws.PicSrc.Backing.Pixels();
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{39, 29}, std::pair{17, 4}}) {
        // Rows of the backing image are addressed by its own stride, which may be longer than 3
        // bytes times the width.
        const auto o = static_cast<std::size_t>(y) * static_cast<std::size_t>(backing.Stride) +
                       3 * static_cast<std::size_t>(x);
        EXPECT_EQ((Bgr{backing.Bits[o], backing.Bits[o + 1], backing.Bits[o + 2]}),
                  PristineColour(x, y));
    }
}

// The first stroke crosses the tiny picture from far outside on both sides, so neither end disc
// touches it and the marks inside come from the band.
TEST_F(PointerTest, StrokesLeavingThePictureAreClipped) {
    SetUpPicture(ws, 5, 3); // trimap rows padded to 8 bytes
    ws.m_Button = 2;
    ws.PaintStroke({-50, -40}, {60, 45}, 3);
    // The squared length of this stroke is 4 * 10^12, beyond a 32-bit integer, so band arithmetic
    // done in int would overflow.
    ws.PaintStroke({-1000000, 1}, {1000000, 1}, 1);
    for (int y = 0; y < 3; ++y) {
        for (int x = 5; x < 8; ++x) {
            // Columns 5 to 7 exist only as row padding. A paint loop clipped to the stride instead
            // of the width would mark them.
            EXPECT_EQ(TrimapAt(ws, x, y), 127) << "padding " << x << "," << y;
        }
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(PixelOf(ws.m_Pristine, x, y), PristineColour(x, y));
        }
    }
    EXPECT_EQ(TrimapAt(ws, 0, 0), 0);
    EXPECT_EQ(TrimapAt(ws, 4, 2), 0);
    EXPECT_EQ(TrimapAt(ws, 3, 1), 0);
}

// The image is 40 x 30, the untouched picture 10 x 8 and the trimap six rows high, so the three
// share 10 x 6 pixels. Clipping to the image alone would read or write past the smaller buffers.
TEST_F(PointerTest, BuffersOfDisagreeingSizesBoundThePaint) {
    SetUpPicture(ws, 40, 30);
    image::Cimage small;
    ASSERT_TRUE(small.CreateNewImage(10, 8));
    ws.m_Pristine = std::move(small);
    ws.m_Trimap.resize(static_cast<std::size_t>(ws.m_TrimapStride) * 6); // six rows left
    ws.m_Button = 1;
    ws.PaintStroke({0, 0}, {39, 29}, 60);
    // At most the area all three cover; the workspace may also refuse to paint at all.
    EXPECT_LE(std::count(ws.m_Trimap.begin(), ws.m_Trimap.end(), 255), 10 * 6);
    // One pixel right of the small picture and one below the shortened trimap: both lie inside the
    // image but outside the shared area, so they keep their colour.
    EXPECT_EQ(PixelOf(*ws.m_Image, 10, 0), PristineColour(10, 0));
    EXPECT_EQ(PixelOf(*ws.m_Image, 0, 6), PristineColour(0, 6));
}

TEST_F(PointerTest, ClickPaintsOneDiscThenEndsTheStroke) {
    SetUpPicture(ws, 100, 100);
    ws.PicSrc_MouseDown(1, 0, 50.0f, 50.0f);
    EXPECT_EQ(ws.m_Button, 1);
    EXPECT_TRUE(ws.Mouse.Visible);
    ws.PicSrc_MouseUp(1, 0, 50.0f, 50.0f);
    EXPECT_EQ(ws.m_Button, 0);
    EXPECT_FALSE(ws.Mouse.Visible);
    EXPECT_EQ(Marked(255), 317); // lattice points within radius 10
    EXPECT_EQ(TrimapAt(ws, 60, 50), 255);
    // The offset (10, 1) has squared length 101, just over 100, whereas (10, 0) above is exactly
    // on the edge and is painted.
    EXPECT_EQ(TrimapAt(ws, 60, 51), 127);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0], &ws.m_Result);
    // PicDest, black before, shows the grey result.
    EXPECT_EQ(ws.PicDest.Backing.Pixels().Bits[0], 127);
    EXPECT_EQ(refreshed.back(), Box::Dest);
}

// The move from 20 to 80 paints, the release at 110 does not. The last disc, centred on 80,
// therefore ends at column 90, although the release still updates the stored position to 110.
TEST_F(PointerTest, DragPaintsTheBandButNotTheReleaseStretch) {
    SetUpPicture(ws, 120, 100);
    ws.PicSrc_MouseDown(2, 0, 20.0f, 50.0f);
    ws.PicSrc_MouseMove(2, 0, 80.0f, 50.0f);
    ws.PicSrc_MouseUp(2, 0, 110.0f, 50.0f);
    EXPECT_EQ(TrimapAt(ws, 50, 40), 0);
    EXPECT_EQ(TrimapAt(ws, 50, 60), 0); // the band's edge, level with the discs' bottom
    EXPECT_EQ(TrimapAt(ws, 50, 39), 127);
    EXPECT_EQ(TrimapAt(ws, 50, 61), 127);
    EXPECT_EQ(TrimapAt(ws, 90, 50), 0);
    EXPECT_EQ(TrimapAt(ws, 91, 50), 127);
    EXPECT_EQ(TrimapAt(ws, 110, 50), 127);
    EXPECT_EQ(ws.m_LastX, 110);
    EXPECT_EQ(ws.m_Button, 0);
}

// Painting and erasing visit different points of one straight path but share its first and last
// point. Since the union of discs and bands must depend on the path alone, the second drag has to
// remove every mark of the first; a band slightly wider or narrower than the discs would leave
// ticks at the joints.
TEST_F(PointerTest, EraseAlongThePaintedPathWithOtherStepsLeavesNoMarks) {
    struct Case {
        const char* name;
        Point from, step; // pointer positions are from + k * step
        std::vector<int> paint, erase;
    };

    // Steps of (3, 4) put the band corners on whole pixels: +-(8, -6) at radius 10.
    const Case cases[] = {
        {"horizontal", {15, 50}, {1, 0}, {0, 13, 31, 50, 67, 90}, {0, 6, 24, 43, 62, 79, 90}},
        {"diagonal", {10, 10}, {3, 4}, {0, 4, 9, 15, 20}, {0, 2, 7, 13, 18, 20}},
    };
    for (const Case& c : cases) {
        Workspace fresh;
        SetUpPicture(fresh, 120, 110);
        // The first move repeats the press position, and the release repeats the last move, so no
        // stretch of the path is lost to the rule that a release paints nothing.
        const auto drag = [&](const std::vector<int>& steps) {
            const auto at = [&](int k) {
                return std::pair{static_cast<float>(c.from.x + k * c.step.x),
                                 static_cast<float>(c.from.y + k * c.step.y)};
            };
            fresh.PicSrc_MouseDown(1, 0, at(steps.front()).first, at(steps.front()).second);
            for (const int k : steps) {
                fresh.PicSrc_MouseMove(1, 0, at(k).first, at(k).second);
            }
            fresh.PicSrc_MouseUp(1, 0, at(steps.back()).first, at(steps.back()).second);
        };
        // The pixels within 10 of the segment from the first position to the last, in integers.
        const std::int64_t ax = c.from.x;
        const std::int64_t ay = c.from.y;
        const std::int64_t vx = std::int64_t{c.paint.back()} * c.step.x;
        const std::int64_t vy = std::int64_t{c.paint.back()} * c.step.y;
        // Decides exactly, without division or rounding, whether a pixel is within 10 of the
        // segment. The dot product tells whether the pixel lies before the start, beyond the end
        // or alongside; the first two cases measure to the nearer end point.
        const auto nearPath = [&](std::int64_t x, std::int64_t y) {
            const std::int64_t wx = x - ax;
            const std::int64_t wy = y - ay;
            const std::int64_t along = wx * vx + wy * vy;
            const std::int64_t length2 = vx * vx + vy * vy;
            if (along <= 0) {
                return wx * wx + wy * wy <= 100;
            }
            if (along >= length2) {
                return (wx - vx) * (wx - vx) + (wy - vy) * (wy - vy) <= 100;
            }
            // The cross product is the distance to the line times the segment's length, so both
            // sides are compared squared. On the horizontal path, v = (90, 0) and pixel (50, 40)
            // gives 900, whose square 810000 equals 100 * 8100: it is in. One row higher gives 990
            // and is out.
            const std::int64_t across = wx * vy - wy * vx;
            return across * across <= 100 * length2;
        };

        drag(c.paint);
        // No ticks: the discs and bands together cover exactly the pixels near the path.
        for (int y = 0; y < 110; ++y) {
            for (int x = 0; x < 120; ++x) {
                ASSERT_EQ(TrimapAt(fresh, x, y), nearPath(x, y) ? 255 : 127)
                    << c.name << " painted, at " << x << "," << y;
            }
        }
        fresh.ChkErase = true;
        drag(c.erase);
        for (int y = 0; y < 110; ++y) {
            for (int x = 0; x < 120; ++x) {
                ASSERT_EQ(TrimapAt(fresh, x, y), 127) << c.name << " erased, at " << x << "," << y;
                ASSERT_EQ(PixelOf(*fresh.m_Image, x, y), PristineColour(x, y))
                    << c.name << " erased, at " << x << "," << y;
            }
        }
    }
}

// A second press takes the stroke over with its own button and paints its disc. A move reporting
// both buttons, 3, is then ignored entirely: no paint, no new position, no shift of the circle.
// Releasing either button ends the stroke, so the later move with button 2 alone paints nothing.
TEST_F(PointerTest, BothButtonsHeldIgnoreMoves) {
    SetUpPicture(ws, 100, 100);
    ws.PicSrc_MouseDown(1, 0, 20.0f, 20.0f);
    ws.PicSrc_MouseDown(2, 0, 60.0f, 20.0f);
    EXPECT_EQ(ws.m_Button, 2);
    EXPECT_EQ(TrimapAt(ws, 20, 20), 255);
    EXPECT_EQ(TrimapAt(ws, 60, 20), 0);
    const double circleLeft = ws.Mouse.Left;
    ws.PicSrc_MouseMove(3, 0, 80.0f, 70.0f);
    EXPECT_EQ(TrimapAt(ws, 80, 70), 127);
    EXPECT_EQ(ws.m_CurX, 60);
    EXPECT_EQ(ws.Mouse.Left, circleLeft);
    ws.PicSrc_MouseUp(1, 0, 80.0f, 70.0f);
    EXPECT_EQ(ws.m_Button, 0);
    ws.PicSrc_MouseMove(2, 0, 30.0f, 80.0f);
    EXPECT_EQ(TrimapAt(ws, 30, 80), 127);
    // The presses are 40 pixels apart, twice the radius plus more, so the two discs of 317 pixels
    // do not overlap and nothing else may have been marked.
    EXPECT_EQ(Marked(0) + Marked(255), 2 * 317);
}

// Neither button 4 nor a move with no button or with the combination 5 may reach the painting
// code. Unlike an idle release of button 1, the release here does not even report a stroke's end.
TEST_F(PointerTest, OtherButtonsChangeNothing) {
    SetUpPicture(ws, 50, 50);
    const Circle before = ws.Mouse;
    ws.PicSrc_MouseDown(4, 0, 20.0f, 20.0f);
    ws.PicSrc_MouseMove(4, 0, 25.0f, 20.0f);
    ws.PicSrc_MouseMove(0, 0, 30.0f, 20.0f);
    ws.PicSrc_MouseMove(5, 0, 30.0f, 20.0f);
    ws.PicSrc_MouseUp(4, 0, 30.0f, 20.0f);
    EXPECT_EQ(ws.m_Button, 0);
    EXPECT_FALSE(ws.Mouse.Visible);
    EXPECT_EQ(ws.Mouse.Left, before.Left);
    EXPECT_EQ(ws.Mouse.Top, before.Top);
    EXPECT_EQ(circleChanges, 0);
    EXPECT_EQ(Marked(127), 50 * 50);
    EXPECT_TRUE(snapshots.empty());
    EXPECT_TRUE(refreshed.empty());
}

// A move with button 1 but no press before it follows the pointer without painting. The circle
// goes to 30 - 10 = 20 yet stays hidden, because showing it is the press's work. The release
// reports the end of a stroke all the same.
TEST_F(PointerTest, IdleDragAndReleasePaintNothingButEndTheStroke) {
    SetUpPicture(ws, 50, 50);
    ws.PicSrc_MouseMove(1, 0, 30.0f, 20.0f); // a drag that began outside PicSrc
    EXPECT_EQ(ws.m_LastX, 30);
    EXPECT_EQ(ws.Mouse.Left, 20.0);
    EXPECT_FALSE(ws.Mouse.Visible);
    ws.PicSrc_MouseUp(1, 0, 35.0f, 20.0f);
    EXPECT_EQ(Marked(127), 50 * 50);
    EXPECT_TRUE(ImageIsUntouched());
    EXPECT_EQ(snapshots.size(), 1u);
}

// The stored integers round ties to even, so 2.5 becomes 2, 3.5 becomes 4 and -2.5 becomes -2.
TEST_F(PointerTest, StoredPositionsRoundHalfToEven) {
    SetUpPicture(ws, 50, 50);
    ws.PicSrc_MouseDown(1, 0, 2.5f, 3.5f);
    EXPECT_EQ(ws.m_LastX, 2);
    EXPECT_EQ(ws.m_LastY, 4);
    ws.PicSrc_MouseMove(1, 0, -2.5f, 5.5f);
    EXPECT_EQ(ws.m_CurX, -2);
    EXPECT_EQ(ws.m_CurY, 6);
    EXPECT_EQ(ws.m_LastX, -2);
    EXPECT_EQ(ws.Mouse.Left, -12.5); // from the unrounded pointer
}

// The circle's diameter is twice the pen radius scaled by the zoom: 2 * 20 * 0.6 = 24. It is made
// visible before each change to show that the handler hides it.
TEST_F(PointerTest, PenSizeSetsLabelRadiusAndCircle) {
    struct Case {
        int pen;
        double zoom, diameter;
    };

    for (const Case c : {Case{10, 0.5, 10}, Case{20, 0.6, 24}, Case{50, 1.0, 100}}) {
        ws.m_ZoomFactor = c.zoom;
        ws.ScrollPenValue = c.pen;
        ws.Mouse.Visible = true;
        ws.ScrollPen_Change();
        EXPECT_EQ(ws.m_PenSize, c.pen);
        EXPECT_EQ(ws.LblPen, std::to_string(c.pen));
        EXPECT_EQ(penLabels.back(), std::to_string(c.pen));
        EXPECT_EQ(ws.Mouse.Width, c.diameter) << c.pen << " at " << c.zoom;
        EXPECT_EQ(ws.Mouse.Height, c.diameter) << c.pen << " at " << c.zoom;
        EXPECT_FALSE(ws.Mouse.Visible);
    }
    ws.ScrollPenValue = 37;
    ws.ScrollPen_Scroll(); // the thumb drag runs the same handler
    EXPECT_EQ(ws.m_PenSize, 37);
    EXPECT_EQ(ws.LblPen, "37");
    // Three changes in the loop and one from the thumb drag, each reported once.
    EXPECT_EQ(circleChanges, 4);
}

TEST_F(PointerTest, CircleIsCentredOnThePointer) {
    SetUpPicture(ws, 400, 400, 0.5);
    ws.ScrollPenValue = 10;
    ws.ScrollPen_Change();
    ws.PicSrc_MouseDown(1, 0, 100.0f, 80.0f);
    EXPECT_TRUE(ws.Mouse.Visible);
    // Radius 10 at zoom 0.5 covers 5 display pixels, so the circle's left edge is 100 - 5 = 95 and
    // its top 80 - 5 = 75.
    EXPECT_EQ(ws.Mouse.Left, 95.0);
    EXPECT_EQ(ws.Mouse.Top, 75.0);
    EXPECT_EQ(ws.Mouse.Width, 10.0);
    EXPECT_EQ(TrimapAt(ws, 200, 160), 255); // display (100, 80) at zoom 0.5
    ws.ScrollPen_Change(); // a pen change mid-stroke hides the circle until the next press
    ws.PicSrc_MouseMove(1, 0, 110.0f, 80.0f);
    EXPECT_FALSE(ws.Mouse.Visible);
    EXPECT_EQ(ws.Mouse.Left, 105.0);
}

// Without a picture the press and release still keep the button state in step, but no buffer
// appears and no stroke end is reported.
TEST_F(PointerTest, WithoutPictureHandlersTouchNothing) {
    ws.PicSrc_MouseDown(1, 0, 10.0f, 10.0f);
    EXPECT_EQ(ws.m_Button, 1);
    ws.PicSrc_MouseMove(1, 0, 40.0f, 10.0f);
    ws.PicSrc_MouseUp(1, 0, 40.0f, 10.0f);
    EXPECT_EQ(ws.m_Button, 0);
    EXPECT_FALSE(ws.Mouse.Visible);
    EXPECT_TRUE(ws.m_Trimap.empty());
    EXPECT_TRUE(snapshots.empty());

    // Buffers that disagree in size after a failed reload are left alone.
    SetUpPicture(ws, 30, 30);
    ws.m_Image->DisposeResource();
    // A result 31 wide beside a picture 30 wide keeps the stroke from rebuilding the released
    // working image, so its handle stays null. With matching sizes the next stroke would restore
    // it, as the following test shows.
    ASSERT_TRUE(ws.m_Result.CreateNewImage(31, 30));
    ws.PicSrc_MouseDown(2, 0, 10.0f, 10.0f);
    ws.PicSrc_MouseMove(2, 0, 20.0f, 10.0f);
    ws.PicSrc_MouseUp(2, 0, 20.0f, 10.0f);
    EXPECT_EQ(ws.m_Button, 0);
    EXPECT_EQ(ws.m_Image->handle(), nullptr);
    EXPECT_EQ(std::count(ws.m_Trimap.begin(), ws.m_Trimap.end(), 127),
              static_cast<std::ptrdiff_t>(ws.m_Trimap.size()));
    EXPECT_EQ(PixelOf(ws.m_Pristine, 10, 10), PristineColour(10, 10));
    EXPECT_TRUE(snapshots.empty());
    EXPECT_TRUE(refreshed.empty());
}

// A reload that failed after the working image was released: the next stroke first rebuilds the
// working image from the untouched picture and the trimap, exactly as the painting had left it.
TEST_F(PointerTest, AStrokeAfterAFailedReloadRebuildsTheWorkingImageFirst) {
    SetUpPicture(ws, 30, 30);
    ws.PicSrc_MouseDown(1, 0, 5.0f, 5.0f);
    ws.PicSrc_MouseUp(1, 0, 12.0f, 5.0f);
    // The reference is painted by direct calls in the same order, foreground then background, and
    // never loses its image. Equal bytes then prove that the rebuild lost nothing of the first
    // stroke.
    Workspace painted;
    SetUpPicture(painted, 30, 30);
    painted.m_PenSize = ws.m_PenSize;
    // A press paints its disc; the release's final move paints nothing.
    painted.m_Button = 1;
    painted.PaintStroke({5, 5}, {5, 5}, ws.m_PenSize);
    painted.m_Button = 2;
    painted.PaintStroke({25, 25}, {25, 25}, ws.m_PenSize);

    ws.m_Image->DisposeResource();
    // Forgets the first stroke's report, so the count below belongs to the stroke after the failed
    // reload.
    snapshots.clear();
    ws.PicSrc_MouseDown(2, 0, 25.0f, 25.0f);
    ws.PicSrc_MouseUp(2, 0, 20.0f, 25.0f);
    ASSERT_TRUE(ws.HasPicture());
    EXPECT_EQ(ws.m_Trimap, painted.m_Trimap);
    EXPECT_TRUE(std::ranges::equal(ws.m_Image->Pixels(), painted.m_Image->Pixels()));
    EXPECT_EQ(snapshots.size(), 1U);

    ws.Unload(); // no working image at all: nothing to rebuild into
    EXPECT_FALSE(ws.RestoreImage());
}

// A trimap loaded from a file must look exactly as if its marks had been painted: the strokes
// of one workspace, replayed into another that was painted differently, give the same bytes.
TEST_F(PointerTest, ReplacedTrimapShowsAsIfPainted) {
    SetUpPicture(ws, 37, 23);
    ws.m_Button = 1;
    ws.PaintStroke({3, 4}, {30, 15}, 6);
    ws.m_Button = 2;
    ws.PaintStroke({5, 20}, {36, 2}, 4); // crosses the foreground stroke
    Workspace other;
    SetUpPicture(other, 37, 23);
    other.m_Button = 1;
    // Gives the target other marks and tints, so the replacement must also restore colours where
    // the new trimap has no mark.
    other.PaintStroke({0, 0}, {36, 22}, 9);
    std::vector<std::uint8_t> marks = ws.m_Trimap;
    std::replace(marks.begin(), marks.end(), std::uint8_t{127}, std::uint8_t{128});
    ASSERT_TRUE(other.ReplaceTrimap(marks, ws.m_TrimapStride));
    EXPECT_EQ(other.m_Trimap, ws.m_Trimap); // 128 (a dataset's unknown) is stored as 127
    EXPECT_TRUE(std::ranges::equal(other.m_Image->Pixels(), ws.m_Image->Pixels()));

    const std::vector<std::uint8_t> before = other.m_Trimap;
    // Rows of 37 are padded to 40 bytes. Dropping 5 bytes removes the last row's 3 padding bytes
    // and two of its pixels, so the data is really too short.
    EXPECT_FALSE(other.ReplaceTrimap(std::span(marks).first(marks.size() - 5), ws.m_TrimapStride));
    EXPECT_FALSE(other.ReplaceTrimap(marks, 36)); // rows narrower than the picture
    // Both refusals must come before anything is written, leaving the earlier trimap whole.
    EXPECT_EQ(other.m_Trimap, before);
}

} // namespace
} // namespace velorin::editor
