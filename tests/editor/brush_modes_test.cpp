// SPDX-License-Identifier: MIT
// The unknown brush and the edge brush on a hand-made edge.
#include "editor/trimap_painter.h"
#include "painted_workspace.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::editor {
namespace {

using test::PixelOf;
using test::PristineColour;
using test::SetTrimap;
using test::SetUpPicture;
using test::TrimapAt;

// Foreground left of column 10, background from it on; unknown in column 0.
void PaintEdge(Workspace& ws) {
    for (int y = 0; y < ws.m_Image->Height(); ++y) {
        for (int x = 1; x < ws.m_Image->Width(); ++x) {
            SetTrimap(ws, x, y, x < 10 ? 255 : 0);
        }
    }
}

TEST(EdgeBrush, MakesUnknownTheMarksNearerThanTheRadiusToTheOtherMarkAsTheStrokeFoundThem) {
    Workspace ws;
    SetUpPicture(ws, 20, 11);
    PaintEdge(ws);
    TrimapPainter painter(ws);
    painter.Reset();
    // Two discs of radius 3 at (10, 4) and (10, 6). The first makes (10..13, 6) unknown, so by
    // the trimap as it is then the nearest background to (8, 6) is 5 away; by the marks as the
    // stroke found them it is 2.
    std::ignore = painter.BeginStroke({1, false}, 3, {10, 4}, BrushMode::Edge);
    std::ignore = painter.StrokeTo({10, 6});
    painter.EndStroke();
    const auto inDisc = [](int x, int y, int cy) {
        return (x - 10) * (x - 10) + (y - cy) * (y - cy) <= 9;
    };
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 20; ++x) {
            const bool covered = inDisc(x, y, 4) || inDisc(x, y, 6);
            // Foreground at x is 10 - x from the background, background x - 9 from foreground.
            const bool nearEdge = x >= 8 && x <= 11;
            const std::uint8_t was = x == 0 ? 127 : (x < 10 ? 255 : 0);
            const std::uint8_t expected = covered && nearEdge ? 127 : was;
            ASSERT_EQ(TrimapAt(ws, x, y), expected) << x << ", " << y;
            if (expected == 127) {
                EXPECT_EQ(PixelOf(*ws.m_Image, x, y), PristineColour(x, y)); // no tint
            }
        }
    }
    EXPECT_EQ(painter.History().UndoCount(), std::size_t{1});
    std::ignore = painter.Undo();
    EXPECT_EQ(TrimapAt(ws, 9, 4), 255);
    EXPECT_EQ(TrimapAt(ws, 10, 6), 0);
}

TEST(EdgeBrush, LeavesMarksFarFromTheOtherMarkAndFillsByTheSameRule) {
    Workspace ws;
    SetUpPicture(ws, 40, 10);
    PaintEdge(ws); // the edge at column 10; a stroke far from it changes nothing
    TrimapPainter painter(ws);
    painter.Reset();
    const std::vector<std::uint8_t> before = ws.m_Trimap;
    std::ignore = painter.BeginStroke({2, false}, 4, {25, 5}, BrushMode::Edge);
    painter.EndStroke();
    EXPECT_EQ(ws.m_Trimap, before);

    // A fill over the edge with radius 2: only columns 9 and 10, 1 from the other mark.
    const std::vector<Vertex> box = {{5, 2}, {15, 2}, {15, 7}, {5, 7}};
    std::ignore = painter.Fill({1, false}, box, BrushMode::Edge, 2);
    for (int x = 1; x < 20; ++x) {
        const std::uint8_t mark = x < 10 ? 255 : 0;
        EXPECT_EQ(TrimapAt(ws, x, 4), x >= 9 && x <= 10 ? 127 : mark) << x;
        EXPECT_EQ(TrimapAt(ws, x, 1), mark) << x; // above the outline
    }
}

TEST(UnknownBrush, PaintsUnknownOverEitherMarkWithEitherButtonAndUndoes) {
    Workspace ws;
    SetUpPicture(ws, 30, 12);
    PaintEdge(ws);
    TrimapPainter painter(ws);
    painter.Reset();
    for (const int button : {1, 2}) {
        std::ignore =
            painter.BeginStroke({button, false}, 2, {5, 3 + 5 * (button - 1)}, BrushMode::Unknown);
        std::ignore = painter.StrokeTo({15, 3 + 5 * (button - 1)});
        painter.EndStroke();
    }
    for (const int y : {3, 8}) {
        for (int x = 5; x <= 15; ++x) {
            EXPECT_EQ(TrimapAt(ws, x, y), 127) << x << ", " << y;
            EXPECT_EQ(PixelOf(*ws.m_Image, x, y), PristineColour(x, y));
        }
        EXPECT_EQ(TrimapAt(ws, 18, y), 0); // past the stroke's end disc
    }
    EXPECT_EQ(TrimapAt(ws, 5, 0), 255);
    std::ignore = painter.Undo();
    std::ignore = painter.Undo();
    EXPECT_EQ(TrimapAt(ws, 5, 3), 255);
    EXPECT_EQ(TrimapAt(ws, 15, 8), 0);
}

} // namespace
} // namespace velorin::editor
