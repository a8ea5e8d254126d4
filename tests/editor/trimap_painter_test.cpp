// SPDX-License-Identifier: MIT
#include "editor/live_result.h"
#include "editor/trimap_painter.h"
#include "editor/view_transform.h"
#include "painted_workspace.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::editor {
namespace {

using test::SetUpPicture;
using test::TrimapAt;

constexpr Pen kForeground{1, false};
constexpr Pen kBackground{2, false};
constexpr Pen kEraseForeground{1, true};
constexpr Pen kEraseBackground{2, true};

// Everything painting may change: the trimap and the working pixels, padding included.
struct Snapshot {
    std::vector<std::uint8_t> trimap, image;

    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const Workspace& ws) {
    const auto px = ws.m_Image->Pixels();
    return {ws.m_Trimap, {px.begin(), px.end()}};
}

void Stroke(TrimapPainter& painter, Pen pen, int radius, const std::vector<Vertex>& points) {
    std::ignore = painter.BeginStroke(pen, radius, points.front());
    for (std::size_t i = 1; i < points.size(); ++i) {
        std::ignore = painter.StrokeTo(points[i]);
    }
    painter.EndStroke();
}

TEST(TrimapPainter, UndoAndRedoReturnEveryStepByteForByte) {
    Workspace ws;
    SetUpPicture(ws, 61, 43);
    TrimapPainter painter(ws);
    painter.Reset();
    std::vector<Snapshot> states{Take(ws)};
    std::vector<std::uint64_t> names{painter.History().State()}; // one for each of states
    const std::vector<Vertex> square = {{5, 5}, {40, 5}, {40, 30}, {5, 30}};
    const std::vector<Vertex> wedge = {{0, 42}, {60, 0}, {60, 42}};
    const auto step = [&](auto&& paint) {
        paint();
        states.push_back(Take(ws));
        names.push_back(painter.History().State());
    };
    step([&] { Stroke(painter, kForeground, 6, {{3, 3}, {30, 20}, {58, 8}}); });
    step([&] { std::ignore = painter.Fill(kBackground, square); });
    step([&] { Stroke(painter, kEraseBackground, 4, {{0, 10}, {60, 12}}); });
    step([&] { std::ignore = painter.Fill(kForeground, wedge); });
    step([&] { Stroke(painter, kEraseForeground, 9, {{-900, -900}, {30, 21}, {2000, 21}}); });
    step([&] { Stroke(painter, kBackground, 500, {{30, 21}}); }); // the whole picture
    step([&] { Stroke(painter, kForeground, 3, {{10, 40}, {11, 41}}); });
    for (std::size_t i = 1; i < states.size(); ++i) {
        ASSERT_NE(states[i], states[i - 1]) << "step " << i << " changed nothing";
        ASSERT_NE(names[i], names[i - 1]);
    }
    ASSERT_EQ(painter.History().UndoCount(), states.size() - 1);

    for (std::size_t i = states.size() - 1; i > 0; --i) {
        EXPECT_FALSE(painter.Undo().Empty());
        ASSERT_EQ(Take(ws), states[i - 1]) << "undo to " << i - 1;
        EXPECT_EQ(painter.History().State(), names[i - 1]); // a trimap keeps its name
    }
    EXPECT_TRUE(painter.Undo().Empty());
    EXPECT_FALSE(painter.CanUndo());
    for (std::size_t i = 1; i < states.size(); ++i) {
        EXPECT_FALSE(painter.Redo().Empty());
        ASSERT_EQ(Take(ws), states[i]) << "redo to " << i;
        EXPECT_EQ(painter.History().State(), names[i]);
    }
    EXPECT_FALSE(painter.CanRedo());

    // A new step after undoing drops what could have been redone.
    std::ignore = painter.Undo();
    std::ignore = painter.Undo();
    Stroke(painter, kForeground, 2, {{1, 1}, {9, 1}});
    EXPECT_FALSE(painter.CanRedo());
    EXPECT_EQ(std::count(names.begin(), names.end(), painter.History().State()), 0);
    std::ignore = painter.Undo();
    EXPECT_EQ(Take(ws), states[states.size() - 3]);
    EXPECT_EQ(painter.History().State(), names[names.size() - 3]);
    const std::uint64_t before = painter.History().State();
    painter.Reset(); // a new picture's trimap is another one
    EXPECT_NE(painter.History().State(), before);
}

TEST(TrimapPainter, UndoDuringAStrokeEndsItAndTakesItBack) {
    Workspace ws;
    SetUpPicture(ws, 30, 20);
    TrimapPainter painter(ws);
    painter.Reset();
    const Snapshot blank = Take(ws);
    std::ignore = painter.BeginStroke(kForeground, 3, {5, 5});
    std::ignore = painter.StrokeTo({20, 10});
    EXPECT_TRUE(painter.CanUndo());
    EXPECT_FALSE(painter.Undo().Empty());
    EXPECT_FALSE(painter.InStroke());
    EXPECT_EQ(Take(ws), blank);
    EXPECT_TRUE(painter.StrokeTo({25, 15}).Empty()); // the stroke is over
}

TEST(TrimapPainter, BudgetDropsTheOldestStepsAndANewPictureClearsAll) {
    Workspace ws;
    SetUpPicture(ws, 40, 40);
    const std::size_t oneStroke = [] {
        Workspace probe;
        SetUpPicture(probe, 40, 40);
        TrimapPainter p(probe);
        Stroke(p, kForeground, 2, {{2, 2}, {2, 30}});
        return p.History().Bytes();
    }();
    TrimapPainter painter(ws, 2 * oneStroke + oneStroke / 2);
    painter.Reset();
    std::vector<Snapshot> states{Take(ws)};
    for (int x = 2; x < 40; x += 8) {
        Stroke(painter, kForeground, 2, {{x, 2}, {x, 30}});
        states.push_back(Take(ws));
    }
    EXPECT_EQ(painter.History().UndoCount(), 2U);
    EXPECT_LE(painter.History().Bytes(), 2 * oneStroke + oneStroke / 2);
    std::ignore = painter.Undo();
    std::ignore = painter.Undo();
    EXPECT_TRUE(painter.Undo().Empty());
    EXPECT_EQ(Take(ws), states[states.size() - 3]); // the older strokes stay painted

    painter.Reset();
    EXPECT_FALSE(painter.CanUndo());
    EXPECT_FALSE(painter.CanRedo());
    // A step larger than the whole budget is not kept.
    std::ignore = painter.Fill(kBackground, std::vector<Vertex>{{0, 0}, {39, 0}, {39, 39}});
    EXPECT_FALSE(painter.CanUndo());
    EXPECT_EQ(painter.History().Bytes(), 0U);
}

TEST(TrimapPainter, LoadedTrimapIsOneStepWithItsTints) {
    Workspace ws;
    SetUpPicture(ws, 12, 6);
    TrimapPainter painter(ws);
    painter.Reset();
    Stroke(painter, kForeground, 1, {{2, 2}});
    const Snapshot painted = Take(ws);
    std::vector<std::uint8_t> marks(std::size_t{12} * 6);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        marks[i] = i % 3 == 0 ? 0 : 128; // dataset trimaps mark unknown with 128
    }
    EXPECT_TRUE(painter.ReplaceTrimap(std::span(marks).first(std::size_t{12} * 5), 12)
                    .Empty()); // too short
    EXPECT_EQ(Take(ws), painted);
    EXPECT_EQ(painter.ReplaceTrimap(marks, 12), (PixelRect{0, 0, 12, 6}));
    // Background tint from the untouched colour (1, 3, 0) of pixel (0, 0): (128, 2, 0).
    EXPECT_EQ(test::PixelOf(*ws.m_Image, 0, 0), (test::Bgr{128, 2, 0}));
    EXPECT_EQ(test::PixelOf(*ws.m_Image, 2, 2), test::PristineColour(2, 2)); // mark gone
    std::ignore = painter.Undo();
    EXPECT_EQ(Take(ws), painted);
}

TEST(TrimapPainter, ZoomedStrokePaintsWhatTheSameImagePointsPaintUnzoomed) {
    // The same image points, reached through the pointer at 100 % and at 4 and 3.5 screen
    // pixels per image pixel with the view panned, must mark the same pixels.
    const std::vector<Vertex> points = {{30, 40}, {33, 40}, {52, 41}, {52, 70}, {10, 75}};
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): scale, then the pan across and down
    const auto paint = [&points](double scale, double panX, double panY) {
        Workspace ws;
        SetUpPicture(ws, 120, 90);
        ViewTransform view;
        view.SetPane(120, 90);
        view.SetPicture(120, 90);
        view.SetScaleAbout(60, 45, scale);
        view.Pan(panX, panY);
        TrimapPainter painter(ws);
        painter.Reset();
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Vertex p = points[i];
            const int sx = RoundToInt(view.ToScreenX(p.x));
            const int sy = RoundToInt(view.ToScreenY(p.y));
            EXPECT_EQ(view.ToImage(sx, sy), p) << "scale " << scale;
            std::ignore = i == 0 ? painter.BeginStroke(kForeground, 7, view.ToImage(sx, sy))
                                 : painter.StrokeTo(view.ToImage(sx, sy));
        }
        painter.EndStroke();
        return Take(ws);
    };
    const Snapshot plain = paint(1, 0, 0);
    EXPECT_EQ(paint(4, 130, 90), plain);
    EXPECT_EQ(paint(3.5, 17.25, -3), plain);
}

TEST(TrimapPainter, FillOfAConcaveOutlineMarksItsInsideAndItsEdges) {
    // A U whose right side slants along x - y = 8 and whose notch is open at the bottom:
    // rows 1 to 8 hold columns 1 .. y + 8, except (5, 5) .. (5, 8) inside the notch; the
    // notch's sides and the slant, lying on the outline, belong to the fill.
    Workspace ws;
    SetUpPicture(ws, 20, 11);
    TrimapPainter painter(ws);
    painter.Reset();
    test::SetTrimap(ws, 3, 3, 0); // a background mark inside turns foreground
    const std::vector<Vertex> outline = {{1, 1}, {9, 1}, {16, 8}, {6, 8},
                                         {6, 4}, {4, 4}, {4, 8},  {1, 8}};
    EXPECT_EQ(painter.Fill(kForeground, outline), (PixelRect{1, 1, 17, 9}));
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 20; ++x) {
            const bool inside = y >= 1 && y <= 8 && x >= 1 && x <= y + 8 && !(x == 5 && y >= 5);
            ASSERT_EQ(TrimapAt(ws, x, y), inside ? 255 : 127) << x << "," << y;
        }
    }
    // Red tint from the untouched colour (22, 18, 6) of (3, 3).
    EXPECT_EQ(test::PixelOf(*ws.m_Image, 3, 3), (test::Bgr{11, 9, 130}));
    // Erasing background with the same outline leaves the foreground as it is.
    EXPECT_TRUE(painter.Fill(kEraseBackground, outline).Empty() || TrimapAt(ws, 3, 3) == 255);
    EXPECT_EQ(TrimapAt(ws, 3, 3), 255);
    EXPECT_EQ(painter.History().UndoCount(), 1U); // the erase changed nothing: no step
}

struct RadiusCase {
    int radius, steps, want;
};

TEST(StepPenRadius, AboutATenthPerNotchWithinOneToFiveHundred) {
    const RadiusCase cases[] = {{1, 1, 2},     {10, 1, 11},   {20, 3, 26},    {100, 1, 110},
                                {495, 1, 500}, {500, 4, 500}, {110, -1, 100}, {2, -5, 1},
                                {0, 0, 1},     {9000, 0, 500}};
    for (const RadiusCase& c : cases) {
        EXPECT_EQ(StepPenRadius(c.radius, c.steps), c.want) << c.radius << " by " << c.steps;
    }
}

TEST(LiveResult, TurnsItselfOffAfterARunLongerThanHalfASecond) {
    LiveResult live;
    EXPECT_FALSE(live.On());
    EXPECT_FALSE(live.RunTook(900)); // off already: nothing to say
    live.SetOn(true);
    EXPECT_FALSE(live.RunTook(500));
    EXPECT_TRUE(live.On());
    EXPECT_TRUE(live.RunTook(501.4));
    EXPECT_FALSE(live.On());
    EXPECT_NE(live.Reason().find("501"), std::string::npos);
}

} // namespace
} // namespace velorin::editor
