// SPDX-License-Identifier: MIT
// PaintTool: the workbench's pointer over its two views as plain C++. It turns presses, moves,
// releases and wheel turns in pane pixels into strokes, outline fills, pans, zooms and pen
// radius changes, and says what the window must redraw. The pen radius and the erase switch
// are the workspace's (m_PenSize, ChkErase), as in the bench.
#pragma once

#include "editor/trimap_painter.h"
#include "editor/view_transform.h"
#include "editor/workspace.h"

#include <vector>

namespace velorin::editor {

// Modifier codes as the views give them (ShiftCode): 1 shift, 2 control, 4 alt.
inline constexpr int kShiftKey = 1;
inline constexpr int kControlKey = 2;

// What an event changed, for the window to redraw and follow up.
struct ToolResult {
    PixelRect Painted;         // image pixels that may have changed
    bool ViewMoved = false;    // zoom or pan: both views redraw whole
    bool OverlayMoved = false; // the circle or the outline moved
    bool StepDone = false;     // a stroke or fill ended: one more undo step, live run
    bool RadiusChanged = false;
};

class PaintTool {
public:
    static constexpr double kZoomPerNotch = 1.25;

    PaintTool(Workspace& ws, TrimapPainter& painter, ViewTransform& view)
        : m_Ws(ws), m_Painter(painter), m_View(view) {}

    // Button codes as the bench's boxes give them: 1 left, 2 right, 4 middle. space: the
    // view's Space key is held (left drag pans then). Over the result view (overWorkView
    // false) a press only pans, and moves only pan and hide the circle.
    ToolResult Press(int button, int shift, bool space, double x, double y,
                     bool overWorkView = true);
    ToolResult Move(double x, double y, bool overWorkView = true);
    ToolResult Release(int button, double x, double y);
    // The pointer left the working view: the circle goes.
    ToolResult Leave();
    // Wheel notches (positive away from the user) over a view: with Control they zoom both
    // views about the pointer; without, over the working view they change the pen radius.
    ToolResult Wheel(int shift, double notches, double x, double y, bool overWorkView);
    ToolResult StepRadius(int steps);

    // What strokes and fills do: mark (or erase, by the workspace's switch), paint unknown, or
    // the edge rule. Either button paints the last two.
    void SetBrush(BrushMode mode) { m_Brush = mode; }

    BrushMode Brush() const { return m_Brush; }

    bool Panning() const { return m_Mode == Mode::Pan; }

    bool Filling() const { return m_Mode == Mode::Fill; }

    // A stroke or an outline is under way: the trimap is still changing.
    bool Painting() const { return m_Mode == Mode::Stroke || m_Mode == Mode::Fill; }

    // The brush circle over the working view: centre and radius in pane pixels.
    bool CircleVisible() const;

    double CircleX() const { return m_PointerX; }

    double CircleY() const { return m_PointerY; }

    double CircleRadius() const { return m_Ws.m_PenSize * m_View.Scale(); }

    // The fill's outline while it is drawn, in image points.
    const std::vector<Vertex>& Outline() const { return m_Outline; }

private:
    enum class Mode { Idle, Stroke, Fill, Pan };

    Vertex ImagePoint(double x, double y) const;

    Pen CurrentPen(int button) const { return {button, m_Ws.ChkErase}; }

    Workspace& m_Ws;
    TrimapPainter& m_Painter;
    ViewTransform& m_View;
    Mode m_Mode = Mode::Idle;
    BrushMode m_Brush = BrushMode::Mark;
    int m_Button = 0;
    double m_PointerX = 0;
    double m_PointerY = 0;
    bool m_Over = false;
    double m_Notches = 0;
    std::vector<Vertex> m_Outline;
};

} // namespace velorin::editor
