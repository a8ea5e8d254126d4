// SPDX-License-Identifier: MIT
#pragma once

namespace velorin::lib {

constexpr float Square(float x) {
    return x * x;
}

// x^(2^N) by N squarings: the per-pixel powers of the priors, without a libm call each.
template <int N> constexpr float SquaredTimes(float x) {
    for (int i = 0; i < N; ++i) {
        x *= x;
    }
    return x;
}

} // namespace velorin::lib
