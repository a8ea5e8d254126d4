// SPDX-License-Identifier: MIT
#include "image/screen.h"

namespace velorin::image {

// Turns dots per inch into twips per pixel, each axis separately: 144 gives 1440 / 144 = 10.
void Screen::SetDpi(double dpiX, double dpiY) {
    if (dpiX > 0) {
        m_TwipsX = static_cast<float>(1440.0 / dpiX);
    }
    if (dpiY > 0) {
        m_TwipsY = static_cast<float>(1440.0 / dpiY);
    }
}

} // namespace velorin::image
