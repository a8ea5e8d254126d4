// SPDX-License-Identifier: MIT
// A photograph-like case whose unknown region is wide enough for every level of the solver's
// pyramid: a textured foreground disc over a textured background, mixed by a known soft alpha,
// with only a thin ring of background and a small core of foreground marked known.
#pragma once

#include "tests/libvelorin/matting_case.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velorin::test {

// alpha receives the true alpha, row by row, width * height values.
inline MattingCase WideBandCase(int w, int h, std::vector<double>& alpha) {
    MattingCase c(w, h, 1, 3);
    alpha.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0);
    const double cx = w / 2.0;
    const double cy = h / 2.0;
    const double radius = 0.3 * std::min(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double angle = std::atan2(y - cy, x - cx);
            const double d =
                std::hypot(x - cx, y - cy) - radius - 0.1 * radius * std::sin(7 * angle);
            const double t = std::clamp(0.5 - d / 40.0, 0.0, 1.0);
            const double a = t * t * (3 - 2 * t);
            alpha[Offset(y, w, x)] = a;
            // Slow texture in both layers, so that the colour-line model holds in every window
            // but no two windows are alike.
            const double f[3] = {50 + 20 * std::sin(x / 23.0), 190 + 25 * std::cos(y / 31.0),
                                 220 - 15 * std::sin((x + y) / 40.0)};
            const double b[3] = {170 + 30 * std::cos(y / 27.0), 70 + 20 * std::sin(x / 19.0),
                                 30 + 20 * std::cos((x - y) / 35.0)};
            int v[3];
            for (int k = 0; k < 3; ++k) {
                v[k] = static_cast<int>(std::nearbyint(a * f[k] + (1 - a) * b[k]));
            }
            c.SetColour(x, y, v[0], v[1], v[2]);
            const bool border = x < 6 || y < 6 || x >= w - 6 || y >= h - 6;
            const bool core = d < -0.8 * radius;
            c.Tri(x, y) = border ? 0 : (core ? 255 : 128);
        }
    }
    return c;
}

} // namespace velorin::test
