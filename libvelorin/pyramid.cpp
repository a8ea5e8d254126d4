// SPDX-License-Identifier: MIT
#include "libvelorin/pyramid.h"

#include "libvelorin/parallel.h"

#include <algorithm>
#include <cstddef>

namespace velorin::lib {

// Counts a level's unknown pixels and builds the next coarser level from it. Each coarse pixel
// gathers its fine block in one pass, summing colours, weights and targets and counting the known
// classes, then divides by the pixels it really had. Rows are shared out among threads, and each
// coarse row is written by one thread only.
std::size_t CountUnknown(const Plane<Label>& labels) {
    std::size_t n = 0;
    const int h = labels.Height();
#pragma omp parallel for schedule(static) reduction(+ : n)                                         \
    num_threads(Team(static_cast <std::size_t>(labels.Width()) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < labels.Width(); ++x) {
            n += labels(x, y) == kUnknown ? 1U : 0U;
        }
    }
    return n;
}

Level Downsample(const Level& fine, float knownWeight) {
    const int fw = fine.labels.Width();
    const int fh = fine.labels.Height();
    // Rounding up keeps an odd last column or row: 5 pixels become 3, the last from a block one
    // pixel wide.
    const int w = (fw + 1) / 2;
    const int h = (fh + 1) / 2;
    Level coarse;
    for (auto& plane : coarse.colour) {
        // Reset also zeroes the border, which the loop below does not write.
        plane.Reset(w, h);
    }
    coarse.labels.Reset(w, h, kBackground);
    coarse.weight.Reset(w, h);
    coarse.target.Reset(w, h);
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int n = 0;
            int fg = 0;
            int bg = 0;
            float colour[3] = {0.0f, 0.0f, 0.0f};
            float weight = 0.0f;
            float target = 0.0f;
            const auto add = [&](int fx, int fy) {
                ++n;
                // The level's planes share one size, so one index.
                const auto i = static_cast<std::size_t>(fine.labels.Index(fx, fy));
                for (std::size_t k = 0; k < 3; ++k) {
                    colour[k] += fine.colour[k].Cells()[i];
                }
                const Label l = fine.labels.Cells()[i];
                if (l == kUnknown) {
                    weight += fine.weight.Cells()[i];
                    target += fine.target.Cells()[i];
                } else {
                    fg += l == kForeground ? 1 : 0;
                    bg += l == kBackground ? 1 : 0;
                    // A known pixel enters a mixed block as a prior of alpha 1 or 0 with this
                    // weight.
                    weight += knownWeight;
                    target += l == kForeground ? knownWeight : 0.0f;
                }
            };
            // With fw 5 and x 2, column 5 does not exist, so the clamped loops take column 4
            // alone.
            if (2 * x + 1 < fw && 2 * y + 1 < fh) {
                // A whole block, in the order of the loops below.
                add(2 * x, 2 * y);
                add(2 * x + 1, 2 * y);
                add(2 * x, 2 * y + 1);
                add(2 * x + 1, 2 * y + 1);
            } else {
                for (int fy = 2 * y; fy < std::min(2 * y + 2, fh); ++fy) {
                    for (int fx = 2 * x; fx < std::min(2 * x + 2, fw); ++fx) {
                        add(fx, fy);
                    }
                }
            }
            const float inv = 1.0f / static_cast<float>(n);
            for (std::size_t k = 0; k < 3; ++k) {
                coarse.colour[k](x, y) = colour[k] * inv;
            }
            // A block half foreground and half background has no unknown pixel, yet becomes
            // unknown; its target is then half its weight, a prior alpha of 0.5.
            coarse.labels(x, y) = fg == n ? kForeground : (bg == n ? kBackground : kUnknown);
            coarse.weight(x, y) = weight * inv;
            // Target and weight share one divisor, so their ratio stays the weighted mean of the
            // block's prior alphas.
            coarse.target(x, y) = target * inv;
        }
    }
    return coarse;
}

} // namespace velorin::lib
