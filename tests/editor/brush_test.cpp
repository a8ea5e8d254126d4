// SPDX-License-Identifier: MIT
#include "editor/brush.h"
#include "painted_workspace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::editor {
namespace {

using test::Bgr;

// Byte offset of column byte `xByte` in row y, widened before multiplying.
std::size_t Index(int y, int stride, int xByte) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
           static_cast<std::size_t>(xByte);
}

// Plain buffers behind a Canvas; rows carry padding so stray writes show.
struct Buffers {
    // Both strides round a row up to a multiple of 4 bytes: a width of 5 gives image rows of 16
    // bytes (15 of colour) and trimap rows of 8. The sizes are declared before the vectors because
    // members are initialised in declaration order and the vectors' lengths are computed from the
    // strides.
    int width, height, stride, trimapStride;
    std::vector<std::uint8_t> image, pristine, trimap;

    // Image and pristine start with the same colours, so a changed image pixel can be told from
    // one left alone. The image padding keeps 0xEE, while the trimap is 127, unknown, across its
    // padding too.
    Buffers(int w, int h, Bgr untouched = {10, 20, 30})
        : width(w), height(h), stride((3 * w + 3) & ~3), trimapStride((w + 3) & ~3),
          image(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0xEE),
          pristine(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0xEE),
          trimap(static_cast<std::size_t>(trimapStride) * static_cast<std::size_t>(h), 127) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto o = Index(y, stride, 3 * x);
                pristine[o] = untouched.b;
                pristine[o + 1] = untouched.g;
                pristine[o + 2] = untouched.r;
                image[o] = untouched.b;
                image[o + 1] = untouched.g;
                image[o + 2] = untouched.r;
            }
        }
    }

    // The tests paint through this view and then read the buffers, so the canvas has to refer to
    // these vectors and not outlive them. Image and pristine share one stride.
    Canvas View() { return {image, stride, pristine, stride, trimap, trimapStride, width, height}; }

    // Nothing checks x against the width, which lets a test read the padding columns up to
    // trimapStride - 1.
    std::uint8_t& T(int x, int y) { return trimap[Index(y, trimapStride, x)]; }

    Bgr Pixel(int x, int y) const {
        const auto o = Index(y, stride, 3 * x);
        return {image[o], image[o + 1], image[o + 2]};
    }

    void SetPixel(int x, int y, Bgr c) {
        const auto o = Index(y, stride, 3 * x);
        image[o] = c.b;
        image[o + 1] = c.g;
        image[o + 2] = c.r;
    }

    // Foreground and background both count as marked, since only 127 is left out. The padding is
    // not looked at, so the size of the set is the number of image pixels painted.
    std::set<std::pair<int, int>> Marked() const {
        std::set<std::pair<int, int>> marked;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (trimap[Index(y, trimapStride, x)] != 127) {
                    marked.insert({x, y});
                }
            }
        }
        return marked;
    }
};

// Colours are in b, g, r order. Each expected tint is the mean of the untouched colour and full
// red for foreground or full blue for background, with halves going to the even number: (30 + 255)
// / 2 = 142.5 gives 142, while 255 / 2 = 127.5 gives 128.
struct TintCase {
    Bgr untouched, foreground, background;
};

TEST(PixelRule, TintsFromUntouchedColour) {
    const TintCase cases[] = {
        {{10, 20, 30}, {5, 10, 142}, {132, 10, 15}},
        {{255, 255, 255}, {128, 128, 255}, {255, 128, 128}},
        {{1, 3, 5}, {0, 2, 130}, {128, 2, 2}},
        {{0, 0, 0}, {0, 0, 128}, {128, 0, 0}},
    };
    for (const TintCase& c : cases) {
        for (const int button : {1, 2}) {
            Buffers buf(1, 1, c.untouched);
            buf.SetPixel(0, 0, {77, 77, 77}); // earlier tint: must not feed the new one
            // Start from the opposite mark, because a pixel that already has the button's own mark
            // is left alone and would never be tinted.
            buf.T(0, 0) = button == 1 ? 0 : 255;
            PaintSpan(buf.View(), Pen{button, false}, 0, 0, 1);
            EXPECT_EQ(buf.Pixel(0, 0), button == 1 ? c.foreground : c.background)
                << "untouched " << int(c.untouched.b) << " button " << button;
            EXPECT_EQ(buf.T(0, 0), button == 1 ? 255 : 0);
        }
    }
}

// One pixel's trimap value before and after a span, for a given button and erase flag, with what
// should become of its colour.
struct RuleCase {
    const char* name;
    int button;
    bool erase;
    std::uint8_t before;
    std::uint8_t after;

    // Unchanged keeps whatever colour the image had, Tinted mixes the mark's colour into the
    // pristine one, and Restored copies the pristine colour back.
    enum { Unchanged, Tinted, Restored } colour;
};

TEST(PixelRule, ChangesOnlyWhatTheModeAllows) {
    const Bgr untouched{10, 20, 30};
    const Bgr earlier{77, 66, 55};
    // A pen acts only when the button is exactly 1 or 2, so 3 is not taken as both of them.
    // Painting skips pixels that already have its mark, and erasing clears only the button's own
    // mark.
    const RuleCase cases[] = {
        {"fg paints unknown", 1, false, 127, 255, RuleCase::Tinted},
        {"fg over background retints", 1, false, 0, 255, RuleCase::Tinted},
        {"fg over fg is left alone", 1, false, 255, 255, RuleCase::Unchanged},
        {"fg erase clears fg", 1, true, 255, 127, RuleCase::Restored},
        {"fg erase keeps background", 1, true, 0, 0, RuleCase::Unchanged},
        {"fg erase keeps unknown", 1, true, 127, 127, RuleCase::Unchanged},
        {"bg paints unknown", 2, false, 127, 0, RuleCase::Tinted},
        {"bg over fg retints", 2, false, 255, 0, RuleCase::Tinted},
        {"bg over bg is left alone", 2, false, 0, 0, RuleCase::Unchanged},
        {"bg erase clears bg", 2, true, 0, 127, RuleCase::Restored},
        {"bg erase keeps fg", 2, true, 255, 255, RuleCase::Unchanged},
        {"no button", 0, false, 127, 127, RuleCase::Unchanged},
        {"no button erasing", 0, true, 255, 255, RuleCase::Unchanged},
        {"both buttons", 3, false, 127, 127, RuleCase::Unchanged},
        {"middle button", 4, false, 0, 0, RuleCase::Unchanged},
    };
    for (const RuleCase& c : cases) {
        Buffers buf(1, 1, untouched);
        // This colour differs from the untouched one and from both tints, so the three outcomes
        // cannot be mistaken for one another.
        buf.SetPixel(0, 0, earlier);
        buf.T(0, 0) = c.before;
        PaintSpan(buf.View(), Pen{c.button, c.erase}, 0, 0, 1);
        EXPECT_EQ(buf.T(0, 0), c.after) << c.name;
        // These are the tints of {10, 20, 30}, the untouched colour. A tint mixed from the earlier
        // colour would give other numbers.
        const Bgr tinted = c.button == 1 ? Bgr{5, 10, 142} : Bgr{132, 10, 15};
        const Bgr want = c.colour == RuleCase::Unchanged ? earlier
                         : c.colour == RuleCase::Tinted  ? tinted
                                                         : untouched;
        EXPECT_EQ(buf.Pixel(0, 0), want) << c.name;
    }
}

TEST(Disc, PointsOnTheCircleAreInside) {
    Buffers buf(100, 100);
    PaintDisc(buf.View(), Pen{1, false}, 50, 50, 10);
    EXPECT_EQ(buf.T(60, 50), 255);
    EXPECT_EQ(buf.T(50, 40), 255);
    EXPECT_EQ(buf.T(56, 58), 255); // 6^2 + 8^2 = 100
    // One step off the circle: 10^2 + 1^2 = 101 for this point and 7^2 + 8^2 = 113 for the next,
    // both above 100.
    EXPECT_EQ(buf.T(60, 51), 127);
    EXPECT_EQ(buf.T(57, 58), 127);
    EXPECT_EQ(buf.Marked().size(), 317u); // lattice points with x^2 + y^2 <= 100
}

TEST(Disc, ClippedAtTheLeftEdge) {
    Buffers buf(20, 30);
    // The centre lies outside the image, yet its own row still reaches column -5 + 10 = 5, the
    // last one painted.
    PaintDisc(buf.View(), Pen{2, false}, -5, 10, 10);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(buf.T(x, 10), x <= 5 ? 0 : 127) << "column " << x;
    }
    // Rows above and below the centre have shorter spans, so none may pass the column that the
    // centre row reaches.
    for (const auto& [x, y] : buf.Marked()) {
        EXPECT_LE(x, 5);
    }
}

TEST(Disc, OutsideOrNegativeChangesNothing) {
    struct Case {
        int cx, cy, radius;
    };

    // The first four discs stop just short of the 20 x 20 image or further off: -11 + 10 = -1 and
    // 30 - 10 = 20 are both outside. A negative radius is an empty disc even with its centre
    // inside. The last disc ends at INT_MIN + INT_MAX = -1, and its distances do not fit in an
    // int.
    for (const Case c : {Case{-11, 5, 10}, Case{30, 5, 10}, Case{5, -11, 10}, Case{5, 31, 10},
                         Case{5, 5, -3}, Case{INT_MIN, INT_MIN, INT_MAX}}) {
        Buffers buf(20, 20);
        PaintDisc(buf.View(), Pen{1, false}, c.cx, c.cy, c.radius);
        EXPECT_TRUE(buf.Marked().empty()) << c.cx << "," << c.cy << " r " << c.radius;
    }
}

TEST(Disc, HugeRadiusAndCentreDoNotOverflow) {
    Buffers buf(4, 3);
    // Centre plus radius is already past INT_MAX here, so the clipping has to be done in a wider
    // type. All 4 x 3 pixels are inside.
    PaintDisc(buf.View(), Pen{1, false}, 1, 1, INT_MAX);
    EXPECT_EQ(buf.Marked().size(), 12u);

    // Centre far right on row 0: (0, 0) sits exactly on the circle, (0, 1) just outside.
    Buffers far(4, 3);
    // With r = INT_MAX, the point (0, 1) is at r^2 + 1, outside by one, and (1, 1) is at (r - 1)^2
    // + 1, inside. Telling them apart takes exact 64-bit squares; a double would round the one
    // away.
    PaintDisc(far.View(), Pen{1, false}, INT_MAX, 0, INT_MAX);
    EXPECT_EQ(far.T(0, 0), 255);
    EXPECT_EQ(far.T(0, 1), 127);
    EXPECT_EQ(far.T(1, 1), 255);
}

TEST(Disc, NeverTouchesRowPadding) {
    Buffers buf(5, 2); // trimap rows of 8 bytes, image rows of 16
    PaintDisc(buf.View(), Pen{1, false}, 2, 1, 50);
    EXPECT_EQ(buf.Marked().size(), 10u);
    for (int y = 0; y < 2; ++y) {
        for (int x = 5; x < 8; ++x) {
            EXPECT_EQ(buf.T(x, y), 127);
        }
        // Five pixels take 15 bytes, so byte 15 of each 16-byte row is its only padding byte.
        EXPECT_EQ(buf.image[static_cast<std::size_t>(y * 16 + 15)], 0xEE);
    }
}

TEST(Disc, CanvasSmallerThanBuffersBoundsIt) {
    Buffers buf(10, 10);
    // The strides still describe the full 10 x 10 buffers. Only the canvas's own width and height
    // limit the painting, and the disc would cover every pixel of the buffers without them.
    Canvas view = buf.View();
    view.Width = 3;
    view.Height = 2;
    PaintDisc(view, Pen{1, false}, 5, 5, 20);
    EXPECT_EQ(buf.Marked().size(), 6u);
    EXPECT_EQ(buf.T(2, 1), 255);
    EXPECT_EQ(buf.T(3, 1), 127);
}

TEST(Disc, RowSpansMatchTheSquaredDistanceRule) {
    // Centres inside, on the edge and outside a 40 x 30 canvas, every radius up to 45.
    for (const auto& [cx, cy] : {std::pair{20, 15}, std::pair{0, 0}, std::pair{-7, 12},
                                 std::pair{39, 33}, std::pair{55, -10}}) {
        for (int radius = 0; radius <= 45; ++radius) {
            // A fresh buffer for each radius, since marks left by a smaller disc would hide pixels
            // that a larger one missed.
            Buffers buf(40, 30);
            PaintDisc(buf.View(), Pen{1, false}, cx, cy, radius);
            for (int y = 0; y < 30; ++y) {
                for (int x = 0; x < 40; ++x) {
                    const bool inside =
                        (cx - x) * (cx - x) + (cy - y) * (cy - y) <= radius * radius;
                    // ASSERT ends the test at the first wrong pixel, where EXPECT could report
                    // thousands.
                    ASSERT_EQ(buf.T(x, y), inside ? 255 : 127)
                        << "centre " << cx << "," << cy << " r " << radius << " at " << x << ","
                        << y;
                }
            }
        }
    }
}

// A stroke from (x1, y1) to (x2, y2) and the band expected for it, whose fifth vertex repeats the
// first to close the outline.
struct VertexCase {
    const char* name;
    int x1, y1, x2, y2;
    BandPolygon want;
};

// The order is start plus offset, start minus offset, end minus offset, end plus offset. For the
// diagonal, (30, 40) has length 50, so the offset at radius 10 is (-8, 6) and the first vertex is
// (92, 106). Reversing a vertical or horizontal stroke does not flip its offset: both vertical
// ones begin at x + 10.
TEST(Band, VerticesOfWorkedStrokes) {
    const VertexCase cases[] = {
        {"vertical", 50, 20, 50, 80, {{{60, 20}, {40, 20}, {40, 80}, {60, 80}, {60, 20}}}},
        {"horizontal", 20, 50, 80, 50, {{{20, 60}, {20, 40}, {80, 40}, {80, 60}, {20, 60}}}},
        {"diagonal",
         100,
         100,
         130,
         140,
         {{{92, 106}, {108, 94}, {138, 134}, {122, 146}, {92, 106}}}},
        {"vertical upwards", 50, 80, 50, 20, {{{60, 80}, {40, 80}, {40, 20}, {60, 20}, {60, 80}}}},
        {"leftwards", 80, 50, 20, 50, {{{80, 60}, {80, 40}, {20, 40}, {20, 60}, {80, 60}}}},
    };
    for (const VertexCase& c : cases) {
        EXPECT_EQ(BandVertices(c.x1, c.y1, c.x2, c.y2, 10), c.want) << c.name;
    }
}

// The radius has to be this large for the shortened constant to show: at radius 10 the same error
// is under a millionth of a pixel and rounds away.
TEST(Band, VerticalUsesTruncatedQuarterTurn) {
    // cos(1.5707963) * 2e8 = 5.36, which rounds to 5; the exact quarter turn would give 0.
    const BandPolygon p = BandVertices(0, 0, 0, 10, 200000000);
    EXPECT_EQ(p[0], (Vertex{200000000, 5}));
    EXPECT_EQ(p[1], (Vertex{-200000000, -5}));
}

using Spans = std::vector<std::vector<int>>; // per row: xBegin, xEnd pairs

// Collects what ScanPolygon reports, with xEnd one past the last column. Spans are appended in the
// order they arrive and are not merged, so comparing with an expected row also checks their order
// and that touching spans come as one.
Spans Scan(std::vector<Vertex> polygon, int width, int height) {
    Spans rows(static_cast<std::size_t>(height));
    ScanPolygon(polygon, width, height, [&](int y, int xBegin, int xEnd) {
        rows[static_cast<std::size_t>(y)].push_back(xBegin);
        rows[static_cast<std::size_t>(y)].push_back(xEnd);
    });
    return rows;
}

TEST(ScanPolygon, RectangleCoversItsEdgesLikeADiscItsCircle) {
    const Spans rows = Scan({{20, 60}, {20, 40}, {80, 40}, {80, 60}, {20, 60}}, 100, 100);
    for (int y = 0; y < 100; ++y) {
        // The closed rectangle includes rows 40 and 60 and columns 20 and 80, hence the exclusive
        // end of 81.
        const std::vector<int> want =
            (y >= 40 && y <= 60) ? std::vector<int>{20, 81} : std::vector<int>{};
        EXPECT_EQ(rows[static_cast<std::size_t>(y)], want) << "row " << y;
    }
}

TEST(Band, HorizontalBandCoversTheRowsOfItsEndDiscs) {
    // Disc and band alike: the band from (20, 50) to (80, 50) adds nothing above or below the
    // discs' rows 40 .. 60, and every column between the centres is covered over all of them.
    Buffers buf(100, 100);
    // The two end discs and the band between them are the pieces that make up a stroke segment.
    PaintDisc(buf.View(), Pen{1, false}, 20, 50, 10);
    PaintDisc(buf.View(), Pen{1, false}, 80, 50, 10);
    PaintBand(buf.View(), Pen{1, false}, BandVertices(20, 50, 80, 50, 10));
    for (int x = 20; x <= 80; ++x) {
        for (int y = 0; y < 100; ++y) {
            ASSERT_EQ(buf.T(x, y), y >= 40 && y <= 60 ? 255 : 127) << x << "," << y;
        }
    }
}

TEST(ScanPolygon, ClipsToTheImage) {
    const Spans rows = Scan({{-10, -10}, {5, -10}, {5, 3}, {-10, 3}}, 8, 6);
    // Columns -10 to 5 are cut to 0 to 5, and row 3 is covered because the bottom edge belongs to
    // the polygon.
    const Spans want = {{0, 6}, {0, 6}, {0, 6}, {0, 6}, {}, {}};
    EXPECT_EQ(rows, want);
    // The sides are 2^32 - 1 long, so even the difference of two vertices overflows an int.
    const Spans huge = Scan(
        {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}}, 3, 2);
    EXPECT_EQ(huge, (Spans{{0, 3}, {0, 3}}));
    // Exact at the ends of the range: the diagonal of the wedge runs through every (k, k); the
    // long edge of the quad misses (1, 0) by 1 / (2^32 - 1) and (1, 1) by 3 / (2^32 - 1).
    const Spans wedge = Scan({{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}}, 3, 2);
    EXPECT_EQ(wedge, (Spans{{0, 1}, {0, 2}}));
    const Spans quad = Scan({{0, INT_MIN}, {2, INT_MAX}, {9, INT_MAX}, {9, INT_MIN}}, 4, 2);
    // The long edge passes just right of column 1 in both rows, so the first covered column is 2.
    // The right side at 9 is cut to the width, 4.
    EXPECT_EQ(quad, (Spans{{2, 4}, {2, 4}}));
}

TEST(ScanPolygon, TrianglesSharingAnEdgeBothCoverIt) {
    // The diagonal runs through pixels (y, y): closed, each triangle holds all of it.
    const Spans upper = Scan({{0, 0}, {10, 0}, {10, 10}}, 12, 12);
    const Spans lower = Scan({{0, 0}, {10, 10}, {0, 10}}, 12, 12);
    for (int y = 0; y < 12; ++y) {
        const auto row = static_cast<std::size_t>(y);
        // At the tips a single pixel is left: row 10 of the upper triangle is {10, 11} and row 0
        // of the lower one is {0, 1}.
        EXPECT_EQ(upper[row], (y <= 10 ? std::vector<int>{y, 11} : std::vector<int>{}))
            << "row " << y;
        EXPECT_EQ(lower[row], (y <= 10 ? std::vector<int>{0, y + 1} : std::vector<int>{}))
            << "row " << y;
    }
}

TEST(ScanPolygon, CrossingsBetweenLatticePointsRoundInwards) {
    // Row 1 meets the edge to (7, 2) at 3.5, between lattice points, and the edge back to
    // (0, 0) at the lattice point 1, which lies on it.
    const Spans thin = Scan({{0, 0}, {7, 2}, {2, 2}}, 9, 4);
    // In row 1 the columns from 1 to 3.5 round inwards to 1, 2 and 3, giving {1, 4}. Row 0 is only
    // the vertex, and row 2 is the flat edge from 2 to 7.
    EXPECT_EQ(thin, (Spans{{0, 1}, {1, 4}, {2, 8}, {}}));
}

TEST(ScanPolygon, NonzeroWindingFillsTwiceWoundArea) {
    // The square traced twice winds 2 inside: filled under nonzero, empty under even-odd.
    const Spans twice =
        Scan({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}, {0, 4}}, 6, 6);
    EXPECT_EQ(twice, (Spans{{0, 5}, {0, 5}, {0, 5}, {0, 5}, {0, 5}, {}}));
    // Two opposite loops cancel where they overlap: columns 4 and 5 stay empty between the
    // edges at 3 and 6, which the closed polygon keeps; rows 0 and 4 are edges throughout.
    const Spans opposite = Scan(
        {{0, 0}, {6, 0}, {6, 4}, {0, 4}, {0, 0}, {3, 0}, {3, 4}, {9, 4}, {9, 0}, {3, 0}}, 10, 5);
    // In rows 1 to 3 the pairs stand for columns 0 to 3 and 6 to 9, so the edge columns 3 and 6
    // are in.
    EXPECT_EQ(opposite, (Spans{{0, 10}, {0, 4, 6, 10}, {0, 4, 6, 10}, {0, 4, 6, 10}, {0, 10}}));
}

// Whether the closed polygon holds the point (px, py): on an edge, or wound around non-zero
// times, counted edge by edge.
bool ClosedPolygonHolds(const std::vector<Vertex>& polygon, int px, int py) {
    int winding = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Vertex a = polygon[i];
        // The last vertex joins the first. If the polygon already repeats its first vertex, this
        // edge is a single point and adds nothing to the winding.
        const Vertex b = polygon[(i + 1) % polygon.size()];
        const int side = (b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y);
        // A zero side only says that the point is on the edge's infinite line; the box test limits
        // that to the segment between a and b.
        if (side == 0 && std::min(a.x, b.x) <= px && px <= std::max(a.x, b.x) &&
            std::min(a.y, b.y) <= py && py <= std::max(a.y, b.y)) {
            return true;
        }
        // Counts the edges that a ray to the right of the point crosses, plus one going down and
        // minus one going up. Including only the upper end of each edge makes a vertex shared by
        // two edges count once, and leaves horizontal edges out.
        if (a.y <= py && py < b.y && side > 0) {
            ++winding;
        } else if (b.y <= py && py < a.y && side < 0) {
            --winding;
        }
    }
    return winding != 0;
}

TEST(ScanPolygon, RandomPolygonsMatchThePointRule) {
    // The fixed seed repeats the same polygons from run to run, so a reported round can be
    // reproduced. Another compiler or standard library may draw different ones.
    std::mt19937 random(7);
    // The range goes beyond the 60 x 40 canvas, so that many polygons are clipped.
    std::uniform_int_distribution<int> coord(-20, 80);
    std::uniform_int_distribution<int> radius(0, 25);
    std::uniform_int_distribution<int> corners(3, 8);
    for (int round = 0; round < 600; ++round) {
        // Even rounds: bands; odd rounds: any polygon, self-crossing and repeating points.
        std::vector<Vertex> polygon;
        if (round % 2 == 0) {
            const BandPolygon band = BandVertices(coord(random), coord(random), coord(random),
                                                  coord(random), radius(random));
            polygon.assign(band.begin(), band.end());
        } else {
            for (int n = corners(random); n > 0; --n) {
                // Halving y gives -10 to 40, which keeps most corners near the canvas's 40 rows.
                polygon.push_back({coord(random), coord(random) / 2});
            }
        }
        const Spans rows = Scan(polygon, 60, 40);
        for (int y = 0; y < 40; ++y) {
            // Spans are turned into one flag per pixel, so this test checks coverage alone and not
            // how a row is split into spans.
            std::vector<bool> covered(60, false);
            const auto& spans = rows[static_cast<std::size_t>(y)];
            for (std::size_t k = 0; k + 1 < spans.size(); k += 2) {
                for (int x = spans[k]; x < spans[k + 1]; ++x) {
                    covered[static_cast<std::size_t>(x)] = true;
                }
            }
            for (int x = 0; x < 60; ++x) {
                ASSERT_EQ(covered[static_cast<std::size_t>(x)], ClosedPolygonHolds(polygon, x, y))
                    << "round " << round << " at " << x << "," << y;
            }
        }
    }
}

TEST(ScanPolygon, DegenerateBandIsItsSegment) {
    // No area, so only the lattice points on the segment, as a disc of radius 0 is its centre.
    Spans want(20);
    // Every row from 5 to 9 holds the one pixel (y, y), though the outline has repeated vertices
    // and edges of no length.
    for (int y = 5; y <= 9; ++y) {
        want[static_cast<std::size_t>(y)] = {y, y + 1};
    }
    EXPECT_EQ(Scan({{5, 5}, {5, 5}, {9, 9}, {9, 9}, {5, 5}}, 20, 20), want);
}

} // namespace
} // namespace velorin::editor
