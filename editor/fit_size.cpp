// SPDX-License-Identifier: MIT
#include "editor/workspace.h"
#include "image/rounding.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// The scaled side is kept in 16 bits; 0.5 is added before the half-to-even rounding, so a
// fractional product always rounds up and an odd integral one goes to the next even number.
int ScaledSide(double side, double ratio) {
    const double v = velorin::RoundHalfEvenReal(side * ratio + 0.5);
    if (!(v >= std::numeric_limits<short>::min() && v <= std::numeric_limits<short>::max())) {
        throw std::overflow_error("fitted side out of 16-bit range");
    }
    return static_cast<short>(v);
}

} // namespace

namespace API {

// NOLINTBEGIN(bugprone-easily-swappable-parameters): the order of the API routine
void FitSize(int width, int height, int boxWidth, int boxHeight, int& left, int& top,
             int& fittedWidth, int& fittedHeight) {
    // NOLINTEND(bugprone-easily-swappable-parameters)
    if (width > boxWidth || height > boxHeight) {
        const double ratioX = static_cast<double>(boxWidth) / width;
        const double ratioY = static_cast<double>(boxHeight) / height;
        if (ratioX < ratioY) {
            fittedWidth = boxWidth;
            fittedHeight = ScaledSide(height, ratioX);
        } else {
            fittedHeight = boxHeight;
            fittedWidth = ScaledSide(width, ratioY);
        }
    } else {
        fittedWidth = width;
        fittedHeight = height;
    }
    left = (boxWidth - fittedWidth) / 2;
    top = (boxHeight - fittedHeight) / 2;
}

} // namespace API
