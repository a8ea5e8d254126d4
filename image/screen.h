// SPDX-License-Identifier: MIT
// The screen's twips per pixel (1440 / logical dots per inch), set once by the window layer.
#pragma once

namespace velorin::image {

float TwipsPerPixelX();
float TwipsPerPixelY();
// Non-positive values are ignored; the default is 96 dots per inch (15 twips per pixel).
void SetScreenDpi(double dpiX, double dpiY);

inline void SetScreenDpi(double dpi) {
    SetScreenDpi(dpi, dpi);
}

} // namespace velorin::image
