// SPDX-License-Identifier: MIT
// The brush and the pointer and pen-size handlers of the workspace.
#include "editor/brush.h"
#include "editor/workspace.h"

#include <algorithm>
#include <string>
#include <utility>

namespace velorin::editor {

// Turns pointer events over the source box into brush strokes on the picture and keeps the pen
// circle in step. A press records the start point and runs the move handler; a move paints from
// the last point to the current one; the release runs one closing move, hands m_Result to
// StrokeEnd and redraws the result box. The brush functions reach the buffers through the Canvas
// built here, which dereferences m_Image, so the callers below check that pointer first. Stroke
// points are divided by m_ZoomFactor to become image pixels, while the pen radius already counts
// image pixels.
Canvas CanvasOf(Workspace& ws) {
    Canvas c;
    image::Cimage& img = *ws.m_Image;
    const image::Cimage& pristine = ws.m_Pristine;
    c.Image = img.Pixels();
    c.ImageStride = img.Stride();
    c.Pristine = pristine.Pixels();
    c.PristineStride = pristine.Stride();
    c.Trimap = ws.m_Trimap;
    c.TrimapStride = ws.m_TrimapStride;
    if (c.TrimapStride <= 0 || img.Pixels().empty() || pristine.Pixels().empty()) {
        return c;
    }
    // The division drops a partial last row: 42 bytes at stride 8 give 5 rows, and Height then
    // stays at 5 or less whatever the images say.
    const auto trimapRows = ws.m_Trimap.size() / static_cast<std::size_t>(c.TrimapStride);
    c.Width = std::min({img.Width(), pristine.Width(), c.TrimapStride});
    c.Height = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(std::min(img.Height(), pristine.Height())), trimapRows));
    return c;
}

bool Workspace::RestoreImage() {
    if (HasPicture()) {
        return true;
    }
    // Only the working image of a failed load is rebuilt; after Unload there is none.
    if (!m_Image || m_Image->handle() != nullptr || m_Pristine.handle() == nullptr ||
        m_Result.handle() == nullptr || m_Result.Width() != m_Pristine.Width() ||
        m_Result.Height() != m_Pristine.Height() || m_Result.Stride() != m_Pristine.Stride() ||
        m_TrimapStride < m_Pristine.Width() ||
        m_Trimap.size() != static_cast<std::size_t>(m_Pristine.Height()) *
                               static_cast<std::size_t>(m_TrimapStride)) {
        return false;
    }
    // Cloning into a local first means a failed copy leaves m_Image released, so a later press can
    // try again.
    image::Cimage rebuilt = m_Pristine.Clone();
    if (rebuilt.handle() == nullptr) {
        return false;
    }
    *m_Image = std::move(rebuilt);
    // The tints follow from the untouched picture and the trimap, which stays as it is.
    const Canvas canvas = CanvasOf(*this);
    for (int y = 0; y < canvas.Height; ++y) {
        ShowTrimapSpan(canvas, y, 0, canvas.Width);
    }
    return HasPicture();
}

// Nothing is clamped: at zoom 0.5, box x 101 becomes image x 202, and a point outside the box
// gives a pixel outside the picture.
int Workspace::ToImageX(int x) const {
    return RoundToInt(x / m_ZoomFactor);
}

int Workspace::ToImageY(int y) const {
    return RoundToInt(y / m_ZoomFactor);
}

// Takes image pixels and does not redraw the box, unlike PaintStroke, which takes box coordinates
// and ends with RedrawSrc().
void Workspace::PaintDisc(int cx, int cy, int radius) {
    if (!HasPicture()) {
        return;
    }
    editor::PaintDisc(CanvasOf(*this), Pen{m_Button, ChkErase}, cx, cy, radius);
}

void Workspace::PaintStroke(Point from, Point to, int radius) {
    if (!HasPicture()) {
        return;
    }
    PaintSegment(CanvasOf(*this), Pen{m_Button, ChkErase}, {ToImageX(from.x), ToImageY(from.y)},
                 {ToImageX(to.x), ToImageY(to.y)}, radius);
    RedrawSrc();
}

// HasPicture() has to be tested first because the size checks dereference m_Image. The last row
// needs only Width bytes: width 5, height 3 and stride 8 ask for 2 * 8 + 5 = 21 bytes.
bool Workspace::ReplaceTrimap(std::span<const std::uint8_t> marks, int marksStride) {
    if (!HasPicture() || marksStride < m_Image->Width() ||
        marks.size() < static_cast<std::size_t>(m_Image->Height() - 1) *
                               static_cast<std::size_t>(marksStride) +
                           static_cast<std::size_t>(m_Image->Width())) {
        return false;
    }
    ApplyMarks(CanvasOf(*this), marks, marksStride);
    RedrawSrc();
    return true;
}

// Without a picture the pointer only keeps m_Button in step: nothing is painted, the circle
// stays hidden and no snapshot is taken.
void Workspace::PicSrc_MouseDown(int button, int shift, float x, float y) {
    if (button != 1 && button != 2) {
        return;
    }
    m_Button = button;
    if (!RestoreImage()) {
        return;
    }
    // The first segment starts and ends at the same point, so a click without movement still
    // reaches the brush.
    m_LastX = RoundToInt(x);
    m_LastY = RoundToInt(y);
    Mouse.Visible = true;
    PicSrc_MouseMove(button, shift, x, y);
}

// A move with both buttons held arrives as 1 + 2 = 3 and is ignored here.
void Workspace::PicSrc_MouseMove(int button, int, float x, float y) {
    if ((button != 1 && button != 2) || !HasPicture()) {
        return;
    }
    m_CurX = RoundToInt(x);
    m_CurY = RoundToInt(y);
    PaintStroke(Point{m_LastX, m_LastY}, Point{m_CurX, m_CurY}, m_PenSize);
    m_LastX = RoundToInt(x);
    m_LastY = RoundToInt(y);
    // The pen size is a radius in image pixels, so the circle needs it scaled: pen 20 at zoom 0.5
    // gives 10, and a pointer at x 100 puts the left edge at 90.
    const double half = m_PenSize * m_ZoomFactor;
    Mouse.Left = x - half;
    Mouse.Top = y - half;
    if (m_Hooks.CircleChanged) {
        m_Hooks.CircleChanged();
    }
}

void Workspace::PicSrc_MouseUp(int button, int shift, float x, float y) {
    if (button != 1 && button != 2) {
        return;
    }
    // This is cleared before the closing move, so that segment's Pen carries button 0 although the
    // handler is passed the released button.
    m_Button = 0;
    if (!HasPicture()) {
        return;
    }
    Mouse.Visible = false;
    PicSrc_MouseMove(button, shift, x, y);
    if (m_Hooks.StrokeEnd) {
        m_Hooks.StrokeEnd(m_Result);
    }
    RedrawDest();
}

// LoadImageFile ends with this call too, since the circle's diameter depends on the new
// m_ZoomFactor as well as on the pen.
void Workspace::ScrollPen_Change() {
    LblPen = std::to_string(ScrollPenValue);
    if (m_Hooks.SetPenLabel) {
        m_Hooks.SetPenLabel(LblPen);
    }
    m_PenSize = ScrollPenValue;
    // The circle takes its size in single precision.
    const auto diameter = static_cast<float>(m_PenSize * m_ZoomFactor * 2);
    Mouse.Width = diameter;
    Mouse.Height = diameter;
    Mouse.Visible = false;
    if (m_Hooks.CircleChanged) {
        m_Hooks.CircleChanged();
    }
}

void Workspace::ScrollPen_Scroll() {
    ScrollPen_Change();
}

} // namespace velorin::editor
