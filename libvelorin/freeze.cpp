// SPDX-License-Identifier: MIT
#include "libvelorin/freeze.h"

#include "libvelorin/parallel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velorin::lib {

// The passes read rows through raw pointers within them.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
void Freeze(float margin, Plane<Label>& labels, Plane<float>& alpha) {
    const int w = labels.Width();
    const int h = labels.Height();
    // 1 near foreground, 2 near background, 0 in between.
    const auto side = [&](Label l, float a) -> std::uint8_t {
        if (l != kUnknown) {
            return l == kForeground ? 1 : 2;
        }
        return a >= 1.0f - margin ? 1 : (a <= margin ? 2 : 0);
    };
    // Each pixel's side once, rather than once for each of its 9 windows.
    Plane<std::uint8_t> sides(w, h);
    const int team = Team(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
#pragma omp parallel for schedule(static) num_threads(team)
    for (int y = 0; y < h; ++y) {
        const Label* l = &labels(0, y);
        const float* a = &alpha(0, y);
        std::uint8_t* out = &sides(0, y);
        for (int x = 0; x < w; ++x) {
            out[x] = side(l[x], a[x]);
        }
    }
    // Each pixel is decided from the sides alone and changes only itself, so in place.
#pragma omp parallel for schedule(static) num_threads(team)
    for (int y = 0; y < h; ++y) {
        const bool innerRow = y > 0 && y < h - 1;
        for (int x = 0; x < w; ++x) {
            if (labels(x, y) != kUnknown) {
                continue;
            }
            const std::uint8_t s = sides(x, y);
            if (s == 0) {
                continue;
            }
            bool same = true;
            if (innerRow && x > 0 && x < w - 1) {
                for (int dy = -1; dy <= 1 && same; ++dy) {
                    const std::uint8_t* row = &sides(x - 1, y + dy);
                    same = row[0] == s && row[1] == s && row[2] == s;
                }
            } else {
                for (int dy = -1; dy <= 1 && same; ++dy) {
                    for (int dx = -1; dx <= 1 && same; ++dx) {
                        same =
                            sides(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1)) == s;
                    }
                }
            }
            if (same) {
                labels(x, y) = s == 1 ? kForeground : kBackground;
                alpha(x, y) = s == 1 ? 1.0f : 0.0f;
            }
        }
    }
}

// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

} // namespace velorin::lib
