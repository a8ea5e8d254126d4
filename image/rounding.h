// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>

namespace velorin {

// Every real-to-integer conversion of the bench rounds to nearest, halves to even.
inline double RoundHalfEvenReal(double v) {
    return std::nearbyint(v);
}

inline int RoundHalfEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

} // namespace velorin
