// SPDX-License-Identifier: MIT
// The screen's twips per pixel (1440 / logical dots per inch). A window holds one for the screen
// it shows on; a decoded picture keeps the one it was decoded for, so that its HIMETRIC size
// converts back to its pixel size.
#pragma once

namespace velorin::image {

class Screen {
public:
    float TwipsPerPixelX() const { return m_TwipsX; }

    float TwipsPerPixelY() const { return m_TwipsY; }

    // Non-positive values are ignored; a new Screen has 96 dots per inch (15 twips per pixel).
    void SetDpi(double dpiX, double dpiY);

    void SetDpi(double dpi) { SetDpi(dpi, dpi); }

private:
    float m_TwipsX = 15.0F;
    float m_TwipsY = 15.0F;
};

} // namespace velorin::image
