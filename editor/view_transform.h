// SPDX-License-Identifier: MIT
// ViewTransform: where a picture sits in a pane at any zoom. Image point (x, y) shows at screen
// point (OffsetX + x * Scale, OffsetY + y * Scale); a screen point becomes an image pixel by the
// bench's rule, divided and rounded half to even, so pixel i covers the screen from
// (i - 0.5) * Scale to (i + 0.5) * Scale around its point. Plain C++, no state but its own.
#pragma once

#include "editor/brush.h"

namespace velorin::editor {

// Half-open rectangle, in image or screen pixels depending on use.
struct PixelRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    bool Empty() const { return Left >= Right || Top >= Bottom; }

    bool operator==(const PixelRect&) const = default;
};

// The smallest rectangle holding both.
PixelRect Union(const PixelRect& a, const PixelRect& b);

class ViewTransform {
public:
    static constexpr double kMaxScale = 8.0;

    // A new picture (or none, at 0 x 0): shown fitted.
    void SetPicture(int width, int height);
    // The pane was resized: a fitted view fits again, any other keeps its scale and the image
    // point at its top-left, moved only as far as needed to keep the pane covered.
    void SetPane(int width, int height);

    // Fit-to-pane: the whole picture as large as it fits (at most kMaxScale), centred.
    void Fit();
    // Scale multiplied by factor, clamped to [MinScale(), kMaxScale], keeping the image point
    // under screen point (x, y) where it is (as far as the pane allows).
    void ZoomAbout(double x, double y, double factor);
    void SetScaleAbout(double x, double y, double scale);
    // Moves the picture by (dx, dy) screen pixels, as far as it can: a picture wider than the
    // pane always covers it, a narrower one stays centred.
    void Pan(double dx, double dy);

    double Scale() const { return m_Scale; }

    double OffsetX() const { return m_OffsetX; }

    double OffsetY() const { return m_OffsetY; }

    double FitScale() const;
    // The smallest scale a zoom reaches: the fitted one, or 100 % for a small picture.
    double MinScale() const;

    bool Fitted() const { return m_Fitted; }

    int PaneWidth() const { return m_PaneWidth; }

    int PaneHeight() const { return m_PaneHeight; }

    // The image pixel of a screen point, which the caller rounds to whole screen pixels first
    // as the bench does; may lie outside the picture.
    Vertex ToImage(int x, int y) const;

    double ToScreenX(double imageX) const { return m_OffsetX + imageX * m_Scale; }

    double ToScreenY(double imageY) const { return m_OffsetY + imageY * m_Scale; }

    // The screen pixels of the pane that show any of the image pixels of r (r is clipped to
    // the picture first).
    PixelRect ScreenRectOf(const PixelRect& imageRect) const;

private:
    void Clamp();

    int m_Width = 0;
    int m_Height = 0;
    int m_PaneWidth = 0;
    int m_PaneHeight = 0;
    double m_Scale = 1.0;
    double m_OffsetX = 0.5;
    double m_OffsetY = 0.5;
    bool m_Fitted = true;
};

} // namespace velorin::editor
