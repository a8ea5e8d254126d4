// SPDX-License-Identifier: MIT
#include "editor/view_transform.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velorin::editor {

namespace {

// One axis of the pane kept covered, in terms of the picture's leading edge: pixel i covers
// the screen from edge + i * scale to edge + (i + 1) * scale, and screen pixel c shows the
// pixel over its point c. A picture shorter than the pane is centred, a longer one leaves no
// gap at either end. The edge is kept half a pixel off the screen's lattice, so at whole
// scales every image pixel covers exactly `scale` screen pixels and no point lies on a border.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): edge, sides, scale
double ClampEdge(double edge, int pictureSide, int paneSide, double scale) {
    const double length = pictureSide * scale;
    const double lowest = paneSide - length - 0.5; // the last pixel reaches the pane's end
    const double highest = -0.5;                   // the first pixel reaches its start
    if (length <= paneSide) {
        edge = (paneSide - 1 - length) / 2;
    } else {
        edge = std::clamp(edge, lowest, highest);
    }
    double snapped = std::floor(edge) + 0.5;
    if (length > paneSide) {
        if (snapped > highest) {
            snapped -= 1;
        } else if (snapped < lowest) {
            snapped += 1;
        }
    }
    return snapped;
}

int ClampToInt(double v) {
    constexpr double kLimit = std::numeric_limits<int>::max() / 2.0;
    return static_cast<int>(std::clamp(v, -kLimit, kLimit));
}

} // namespace

PixelRect Union(const PixelRect& a, const PixelRect& b) {
    if (a.Empty()) {
        return b;
    }
    if (b.Empty()) {
        return a;
    }
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
            std::max(a.Bottom, b.Bottom)};
}

void ViewTransform::SetPicture(int width, int height) {
    m_Width = std::max(0, width);
    m_Height = std::max(0, height);
    Fit();
}

void ViewTransform::SetPane(int width, int height) {
    m_PaneWidth = std::max(0, width);
    m_PaneHeight = std::max(0, height);
    if (m_Fitted) {
        Fit();
    } else {
        m_Scale = std::max(m_Scale, MinScale());
        Clamp();
    }
}

double ViewTransform::FitScale() const {
    if (m_Width <= 0 || m_Height <= 0 || m_PaneWidth <= 0 || m_PaneHeight <= 0) {
        return 1.0;
    }
    const double ratio = std::min(static_cast<double>(m_PaneWidth) / m_Width,
                                  static_cast<double>(m_PaneHeight) / m_Height);
    return std::min(kMaxScale, ratio);
}

double ViewTransform::MinScale() const {
    return std::min(FitScale(), 1.0);
}

void ViewTransform::Fit() {
    m_Scale = FitScale();
    m_Fitted = true;
    Clamp();
}

void ViewTransform::ZoomAbout(double x, double y, double factor) {
    SetScaleAbout(x, y, m_Scale * factor);
}

void ViewTransform::SetScaleAbout(double x, double y, double scale) {
    if (!std::isfinite(scale)) {
        return;
    }
    const double fit = FitScale();
    const double next = std::clamp(scale, MinScale(), kMaxScale);
    // The image point under (x, y) before is under it after.
    m_OffsetX = x - (x - m_OffsetX) * next / m_Scale;
    m_OffsetY = y - (y - m_OffsetY) * next / m_Scale;
    m_Scale = next;
    m_Fitted = next == fit;
    Clamp();
}

void ViewTransform::Pan(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        return;
    }
    m_OffsetX += dx;
    m_OffsetY += dy;
    Clamp();
}

void ViewTransform::Clamp() {
    const double half = m_Scale / 2;
    m_OffsetX = ClampEdge(m_OffsetX - half, m_Width, m_PaneWidth, m_Scale) + half;
    m_OffsetY = ClampEdge(m_OffsetY - half, m_Height, m_PaneHeight, m_Scale) + half;
}

Vertex ViewTransform::ToImage(int x, int y) const {
    return {RoundToInt((x - m_OffsetX) / m_Scale), RoundToInt((y - m_OffsetY) / m_Scale)};
}

PixelRect ViewTransform::ScreenRectOf(const PixelRect& imageRect) const {
    const PixelRect r{std::max(imageRect.Left, 0), std::max(imageRect.Top, 0),
                      std::min(imageRect.Right, m_Width), std::min(imageRect.Bottom, m_Height)};
    if (r.Empty()) {
        return {};
    }
    // Screen pixel c shows image pixel round((c - offset) / scale): one more on each side
    // covers the halves that round either way.
    const PixelRect s{ClampToInt(std::floor(ToScreenX(r.Left - 0.5))) - 1,
                      ClampToInt(std::floor(ToScreenY(r.Top - 0.5))) - 1,
                      ClampToInt(std::ceil(ToScreenX(r.Right - 0.5))) + 1,
                      ClampToInt(std::ceil(ToScreenY(r.Bottom - 0.5))) + 1};
    const PixelRect clipped{std::max(s.Left, 0), std::max(s.Top, 0), std::min(s.Right, m_PaneWidth),
                            std::min(s.Bottom, m_PaneHeight)};
    return clipped.Empty() ? PixelRect{} : clipped;
}

} // namespace velorin::editor
