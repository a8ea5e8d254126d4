// SPDX-License-Identifier: MIT
#include "editor/paint_tool.h"
#include "painted_workspace.h"

#include <vector>

#include <gtest/gtest.h>

namespace velorin::editor {
namespace {

using test::SetUpPicture;
using test::TrimapAt;

// A 200 x 100 picture in a 100 x 50 pane: fitted at half size.
struct Bench {
    Workspace ws;
    TrimapPainter painter{ws};
    ViewTransform view;
    PaintTool tool{ws, painter, view};

    Bench() {
        SetUpPicture(ws, 200, 100);
        ws.m_PenSize = 4;
        painter.Reset();
        view.SetPane(100, 50);
        view.SetPicture(200, 100);
    }

    int Marked() const {
        int n = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 200; ++x) {
                n += TrimapAt(ws, x, y) != 127 ? 1 : 0;
            }
        }
        return n;
    }
};

TEST(PaintTool, ShiftPressStartsAFillThatPaintsOnlyOnRelease) {
    Bench b;
    b.tool.Press(1, kShiftKey, false, 10, 10);
    EXPECT_TRUE(b.tool.Filling());
    b.tool.Move(40, 10);
    b.tool.Move(40, 30);
    b.tool.Move(40, 30); // the same image point is not repeated
    EXPECT_EQ(b.tool.Outline().size(), 3U);
    EXPECT_EQ(b.Marked(), 0); // the outline alone paints nothing
    const ToolResult done = b.tool.Release(1, 10, 30);
    EXPECT_TRUE(done.StepDone);
    EXPECT_FALSE(b.tool.Filling());
    EXPECT_TRUE(b.tool.Outline().empty());
    // The closed outline from image (20, 20) to (80, 20), (80, 60), (20, 60).
    EXPECT_EQ(b.Marked(), 61 * 41);
    EXPECT_EQ(TrimapAt(b.ws, 20, 20), 255);
    EXPECT_EQ(TrimapAt(b.ws, 80, 60), 255);
    EXPECT_EQ(TrimapAt(b.ws, 81, 60), 127);
    EXPECT_EQ(b.painter.History().UndoCount(), 1U);
    // Shift pressed after the stroke began changes nothing of it.
    b.tool.Press(2, 0, false, 70, 40);
    EXPECT_FALSE(b.tool.Filling());
    b.tool.Release(2, 70, 40);
    EXPECT_EQ(TrimapAt(b.ws, 140, 80), 0);
    EXPECT_EQ(b.painter.History().UndoCount(), 2U);
}

TEST(PaintTool, StrokePaintsFromThePressAndEndsAsOneStep) {
    Bench b;
    b.view.SetScaleAbout(0, 0, 4); // image (x, y) at pane (4x, 4y)
    EXPECT_FALSE(b.tool.Press(1, 0, false, 40, 40).Painted.Empty());
    EXPECT_EQ(TrimapAt(b.ws, 10, 10), 255);
    b.tool.Move(80, 40);
    EXPECT_EQ(TrimapAt(b.ws, 15, 10), 255);
    EXPECT_FALSE(b.tool.Release(2, 80, 40).StepDone); // not the stroke's button
    const ToolResult done = b.tool.Release(1, 80, 40);
    EXPECT_TRUE(done.StepDone);
    EXPECT_EQ(b.painter.History().UndoCount(), 1U);
    b.tool.Move(104, 40); // no button: nothing painted
    EXPECT_EQ(TrimapAt(b.ws, 26, 10), 127);
    EXPECT_TRUE(b.tool.CircleVisible());
    EXPECT_DOUBLE_EQ(b.tool.CircleRadius(), 16);
    b.tool.Leave();
    EXPECT_FALSE(b.tool.CircleVisible());
}

struct PanCase {
    int button;
    bool space, overWorkView;
};

TEST(PaintTool, MiddleOrSpaceDragPansFromEitherViewWithoutPainting) {
    for (const PanCase& c : {PanCase{4, false, true}, PanCase{1, true, true},
                             PanCase{4, false, false}, PanCase{1, true, false}}) {
        Bench b;
        b.view.SetScaleAbout(50, 25, 4);
        const Vertex before = b.view.ToImage(50, 25);
        b.tool.Press(c.button, 0, c.space, 50, 25, c.overWorkView);
        EXPECT_TRUE(b.tool.Panning());
        EXPECT_FALSE(b.tool.CircleVisible());
        EXPECT_TRUE(b.tool.Move(30, 5, c.overWorkView).ViewMoved);
        b.tool.Release(c.button, 30, 5);
        EXPECT_FALSE(b.tool.Panning());
        EXPECT_EQ(b.tool.CircleVisible(), c.overWorkView);
        // The picture followed the pointer: what was under (50, 25) is under (30, 5).
        EXPECT_EQ(b.view.ToImage(30, 5), before) << c.button;
        EXPECT_EQ(b.Marked(), 0);
        EXPECT_EQ(b.painter.History().UndoCount(), 0U);
    }
    Bench b; // the result view is not painted on
    b.tool.Press(1, 0, false, 50, 25, false);
    b.tool.Release(1, 50, 25);
    EXPECT_EQ(b.Marked(), 0);
}

TEST(PaintTool, WheelZoomsWithControlAndOtherwiseSizesThePenOverTheWorkingViewOnly) {
    Bench b;
    b.view.SetScaleAbout(50, 25, 1);
    EXPECT_TRUE(b.tool.Wheel(kControlKey, 1, 30, 20, false).ViewMoved); // over either view
    EXPECT_DOUBLE_EQ(b.view.Scale(), 1.25);
    EXPECT_FALSE(b.tool.Wheel(0, 1, 30, 20, false).RadiusChanged); // result view
    EXPECT_EQ(b.ws.m_PenSize, 4);
    EXPECT_TRUE(b.tool.Wheel(0, 1, 30, 20, true).RadiusChanged);
    EXPECT_EQ(b.ws.m_PenSize, 5);
    b.tool.Wheel(0, 0.5, 30, 20, true); // half a notch waits for the other half
    EXPECT_EQ(b.ws.m_PenSize, 5);
    b.tool.Wheel(0, 0.5, 30, 20, true);
    EXPECT_EQ(b.ws.m_PenSize, 6);
    b.tool.StepRadius(-100);
    EXPECT_EQ(b.ws.m_PenSize, kWorkbenchPenMin);
}

TEST(PaintTool, UndoInTheMiddleOfAStrokeEndsIt) {
    Bench b;
    b.tool.Press(1, 0, false, 10, 10);
    std::ignore = b.painter.Undo();
    EXPECT_EQ(b.Marked(), 0);
    b.tool.Move(40, 10); // the stroke is over: nothing painted
    EXPECT_EQ(b.Marked(), 0);
    EXPECT_FALSE(b.tool.Release(1, 40, 10).StepDone);
}

} // namespace
} // namespace velorin::editor
