// SPDX-License-Identifier: MIT
// The matting pipeline behind AlphaMatting: expand the known regions, estimate alpha from colour
// pairs along rays and from the nearest known colours of each side for a data prior, then solve
// the matting Laplacian coarse to fine over the unknown region only.
#pragma once

#include "libvelorin/plane.h"
#include "libvelorin/solver.h"
#include "libvelorin/velorin.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velorin::lib {

// The caller's buffers, validated: spans end exactly at the last byte that may be touched.
struct Input {
    std::span<const std::uint8_t> pixels;
    std::span<const std::uint8_t> trimap;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    std::ptrdiff_t trimapStride = 0;

    Label TrimapLabel(int x, int y) const {
        const std::uint8_t v = trimap[static_cast<std::size_t>(y * trimapStride + x)];
        return v == 0 ? kBackground : (v == 255 ? kForeground : kUnknown);
    }

    // Blue, green, red of pixel (x, y) in [0, 1].
    void Colour(int x, int y, float (&c)[3]) const {
        const auto at = static_cast<std::size_t>(y * stride + 3 * static_cast<std::ptrdiff_t>(x));
        for (std::size_t k = 0; k < 3; ++k) {
            c[k] = static_cast<float>(pixels[at + k]) * (1.0f / 255.0f);
        }
    }
};

// Clamped p1..p3.
struct Params {
    int rays = VELORIN_DEFAULT_RAYS;
    int radius = VELORIN_DEFAULT_EXPANSION_RADIUS;
    int threshold = VELORIN_DEFAULT_EXPANSION_THRESHOLD;
};

// A rectangle of the image: the unknown pixels' bounding box plus a margin.
struct Region {
    int x0 = 0;
    int y0 = 0;
    int width = 0;
    int height = 0;
};

// Inclusive pixel bounds, columns x0..x1 and rows y0..y1: a bounding box.
struct Box {
    int x0;
    int y0;
    int x1;
    int y1;
};

// The matte's byte for alpha a: clamped to [0, 1], scaled to 255 and rounded half to even.
// Inline always, so that a wide kernel rounds in its own registers' instruction.
__attribute__((always_inline)) inline std::uint8_t MatteByte(float a) {
    return static_cast<std::uint8_t>(std::nearbyint(std::clamp(a, 0.0f, 1.0f) * 255.0f));
}

// Matte of the region, width * height bytes row by row (0..255); valid at the pixels that the
// trimap marks unknown. Throws std::bad_alloc when memory runs out. `report`, if given, receives
// how the solver went on each level.
std::vector<std::uint8_t> ComputeMatte(const Input& input, const Params& params, Region region,
                                       SolveReport* report = nullptr);

// Tests reach the large pictures' paths on small ones: working areas above `workPixels` are
// then solved reduced, and refined at full size up to `refinePixels`; 0 restores a default
// (2^19 and 2^22 pixels).
void SetReductionForTesting(std::size_t workPixels, std::size_t refinePixels);

} // namespace velorin::lib
