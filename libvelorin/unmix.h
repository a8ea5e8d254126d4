// SPDX-License-Identifier: MIT
// A colour's alpha between a foreground and a background sample: the one arithmetic of the
// rays' pair choice, the pair refinement and a pixel's own pair.
#pragma once

namespace velorin::lib {

// Added to |F - B|^2 (squared distance of colours in [0, 1]) wherever alpha is solved from a
// pair, so that equal colours still give a finite alpha.
inline constexpr float kSeparationFloor = 1e-6f;

// Alpha in [0, 1] that best explains c as a mix of f and b (blue, green, red in [0, 1]), and
// in `residual` the squared distance of c from that mix. V is float or a vector of floats, one
// pixel or pair a lane: the same operations in every lane, so every caller gets the same bits
// for the same colours.
template <class V>
__attribute__((always_inline)) inline V Unmix(const V (&c)[3], const V (&f)[3], const V (&b)[3],
                                              V& residual) {
    const V zero{};
    const V one = zero + 1.0f;
    V num = zero;
    V den = zero + kSeparationFloor;
    for (int k = 0; k < 3; ++k) {
        num += (c[k] - b[k]) * (f[k] - b[k]);
        den += (f[k] - b[k]) * (f[k] - b[k]);
    }
    const V ratio = num / den;
    // std::clamp's comparisons, which vectors take lane by lane.
    const V alpha = ratio < zero ? zero : (one < ratio ? one : ratio);
    residual = zero;
    for (int k = 0; k < 3; ++k) {
        const V e = c[k] - (alpha * f[k] + (one - alpha) * b[k]);
        residual += e * e;
    }
    return alpha;
}

} // namespace velorin::lib
