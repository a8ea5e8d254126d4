// SPDX-License-Identifier: MIT
#include "image/picture.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace velorin::image {

namespace {

// Saturates: a side too long for 32-bit HIMETRIC makes the import fail on its overflow
// check instead of wrapping here.
int PixelsToHimetric(int pixels, float twipsPerPixel) {
    const double himetric =
        std::nearbyint(static_cast<double>(pixels) * twipsPerPixel * 2540.0 / 1440.0);
    if (!(himetric < static_cast<double>(std::numeric_limits<int>::max()))) {
        return std::numeric_limits<int>::max();
    }
    return himetric > 0 ? static_cast<int>(himetric) : 0;
}

} // namespace

Picture::Picture(gdi::Bitmap pixels, const Screen& screen)
    : m_Pixels(std::move(pixels)), m_Screen(screen),
      m_HimetricWidth(PixelsToHimetric(m_Pixels.Width, screen.TwipsPerPixelX())),
      m_HimetricHeight(PixelsToHimetric(m_Pixels.Height, screen.TwipsPerPixelY())) {}

// NOLINTBEGIN(bugprone-easily-swappable-parameters): the picture object's Render argument order
bool Picture::Render(gdi::HDC dc, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc,
                     int cySrc, const void* bounds) const {
    if (bounds != nullptr || m_HimetricWidth <= 0 || m_HimetricHeight <= 0) {
        // NOLINTEND(bugprone-easily-swappable-parameters)
        return false;
    }
    // HIMETRIC columns run left to right; rows run upwards from the bottom edge.
    const auto column = [this](std::int64_t himetric) {
        return static_cast<int>(himetric * m_Pixels.Width / m_HimetricWidth);
    };
    const auto row = [this](std::int64_t himetric) {
        return static_cast<int>((m_HimetricHeight - himetric) * m_Pixels.Height / m_HimetricHeight);
    };
    const int left = column(xSrc);
    const int right = column(static_cast<std::int64_t>(xSrc) + cxSrc);
    const int top = row(ySrc);
    const int bottom = row(static_cast<std::int64_t>(ySrc) + cySrc);
    gdi::DrawingContext source{const_cast<gdi::Bitmap*>(&m_Pixels), 0};
    return gdi::StretchBlt(dc, x, y, cx, cy, &source, left, top, right - left, bottom - top,
                           gdi::kSrcCopy);
}

} // namespace velorin::image
