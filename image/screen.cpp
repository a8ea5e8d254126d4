// SPDX-License-Identifier: MIT
#include "image/screen.h"

namespace velorin::image {
namespace {
float g_TwipsX = 15.0F;
float g_TwipsY = 15.0F;
} // namespace

float TwipsPerPixelX() {
    return g_TwipsX;
}

float TwipsPerPixelY() {
    return g_TwipsY;
}

void SetScreenDpi(double dpiX, double dpiY) {
    if (dpiX > 0) {
        g_TwipsX = static_cast<float>(1440.0 / dpiX);
    }
    if (dpiY > 0) {
        g_TwipsY = static_cast<float>(1440.0 / dpiY);
    }
}

} // namespace velorin::image
