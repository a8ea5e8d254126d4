// SPDX-License-Identifier: MIT
#include "editor/paint_tool.h"

#include <cmath>

namespace velorin::editor {

// Turns pointer events into at most one gesture at a time. Press leaves Idle for a pan, a fill or
// a stroke, Move carries it on, and Release of the button that began it ends it. Positions arrive
// in pane pixels: their differences pan m_View, while painting goes through ImagePoint to
// m_Painter. The pen radius lives in the workspace, so the wheel and the strokes share it. Every
// handler reports in its ToolResult what the window has to redraw.
Vertex PaintTool::ImagePoint(double x, double y) const {
    // The bench's rule: the position rounded to whole pane pixels, then to image pixels.
    return m_View.ToImage(RoundToInt(x), RoundToInt(y));
}

bool PaintTool::CircleVisible() const {
    return m_Over && m_Mode != Mode::Pan && m_Ws.HasPicture();
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): button, modifiers, position, in order
ToolResult PaintTool::Press(int button, int shift, bool space, double x, double y,
                            bool overWorkView) {
    ToolResult result;
    m_PointerX = x;
    m_PointerY = y;
    m_Over = overWorkView;
    result.OverlayMoved = true;
    // A second button pressed during a gesture only moves the pointer. m_Button keeps the first
    // one, which Release waits for.
    if (m_Mode != Mode::Idle || !m_Ws.HasPicture()) {
        return result;
    }
    // Tested before overWorkView, so that a pan can start over either view.
    if (button == 4 || (button == 1 && space)) {
        m_Mode = Mode::Pan;
        m_Button = button;
        return result;
    }
    if ((button != 1 && button != 2) || !overWorkView) {
        return result;
    }
    m_Button = button;
    if ((shift & kShiftKey) != 0) {
        m_Mode = Mode::Fill;
        // The outline must hold a point from the start, because Move reads its back().
        m_Outline.assign(1, ImagePoint(x, y));
        return result;
    }
    m_Mode = Mode::Stroke;
    // The painter keeps this radius until the stroke ends; a wheel turn meanwhile counts from the
    // next press.
    result.Painted =
        m_Painter.BeginStroke(CurrentPen(button), m_Ws.m_PenSize, ImagePoint(x, y), m_Brush);
    return result;
}

ToolResult PaintTool::Move(double x, double y, bool overWorkView) {
    ToolResult result;
    const double dx = x - m_PointerX;
    const double dy = y - m_PointerY;
    m_PointerX = x;
    m_PointerY = y;
    m_Over = overWorkView;
    result.OverlayMoved = true;
    switch (m_Mode) {
    case Mode::Pan:
        m_View.Pan(dx, dy);
        result.ViewMoved = true;
        break;
    case Mode::Fill:
        // Moves that stay within one image pixel, common when zoomed in, add no point.
        if (const Vertex p = ImagePoint(x, y); !(p == m_Outline.back())) {
            m_Outline.push_back(p);
        }
        break;
    case Mode::Stroke:
        if (!m_Painter.InStroke()) { // ended elsewhere, by an undo
            m_Mode = Mode::Idle;
            break;
        }
        result.Painted = m_Painter.StrokeTo(ImagePoint(x, y));
        break;
    case Mode::Idle:
        break;
    }
    return result;
}

ToolResult PaintTool::Release(int button, double x, double y) {
    if (m_Mode == Mode::Idle || button != m_Button) {
        return {};
    }
    // One last Move takes in the release position as the final stretch or outline point. It may
    // also set the mode to Idle, so the mode is read after it.
    ToolResult result = Move(x, y, m_Over);
    const Mode ended = m_Mode;
    m_Mode = Mode::Idle;
    if (ended == Mode::Fill) {
        result.Painted = Union(result.Painted, m_Painter.Fill(CurrentPen(m_Button), m_Outline,
                                                              m_Brush, m_Ws.m_PenSize));
        m_Outline.clear();
        result.StepDone = true;
    } else if (ended == Mode::Stroke && m_Painter.InStroke()) {
        m_Painter.EndStroke();
        result.StepDone = true;
    }
    return result;
}

ToolResult PaintTool::Leave() {
    ToolResult result;
    // The gesture is left as it is: a drag goes on after the pointer leaves.
    result.OverlayMoved = m_Over;
    m_Over = false;
    return result;
}

ToolResult PaintTool::Wheel(int shift, double notches, double x, double y, bool overWorkView) {
    ToolResult result;
    if ((shift & kControlKey) != 0) {
        // Fractions of a notch need no adding up here: two notches give 1.5625, one back gives
        // 0.8.
        m_View.ZoomAbout(x, y, std::pow(kZoomPerNotch, notches));
        result.ViewMoved = true;
        result.OverlayMoved = true;
        return result;
    }
    if (!overWorkView) {
        return result;
    }
    // Small turns (touch pads) add up to whole notches.
    m_Notches += notches;
    // Cut towards zero, so both directions behave alike: 0.5 and then 0.75 make one step and leave
    // 0.25.
    const double whole = std::trunc(m_Notches);
    m_Notches -= whole;
    return StepRadius(RoundToInt(whole));
}

ToolResult PaintTool::StepRadius(int steps) {
    ToolResult result;
    const int next = StepPenRadius(m_Ws.m_PenSize, steps);
    result.RadiusChanged = next != m_Ws.m_PenSize;
    result.OverlayMoved = result.RadiusChanged;
    m_Ws.m_PenSize = next;
    return result;
}

} // namespace velorin::editor
