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

// The pipeline's tuned numbers: the data term's weights, and the sizes above which a picture is
// solved reduced.
struct MatteSettings {
    // Data-term weight of a fully confident sample, against the Laplacian's O(1) coefficients
    // (a confidence reaches about 3 where a near pair and the known colours agree).
    static constexpr float kSampleWeight = 0.01f;
    // Weight, against a fully confident sample's, of the pull towards 1 of a pixel whose rays'
    // pair puts it at or beyond the foreground sample yet explains it poorly (see Prepare).
    static constexpr float kBeyondWeight = 0.2f;
    // The pull grows as (2 alpha - 1)^(2^this), ^8: 1 at alpha 1, 0.1 at 0.875, nearly 0 below
    // 0.75, so that it acts only where the rays all but decide. Taken by squaring, not by a libm
    // power per pixel.
    static constexpr int kBeyondSquarings = 3;
    // Data-term weight of every unknown pixel: keeps the system definite where no window
    // reaches a pixel (images under 3 pixels across); it pulls such pixels towards their prior,
    // 0.5 without one.
    static constexpr float kFloorWeight = 1e-5f;
    // Pixels of working area above which the matte is solved on the picture reduced by an
    // integer factor to at most this many, then carried to full resolution: the cost of
    // sampling and of the pyramid grows with the distances in pixels, and a reduced picture
    // keeps them, and the result, near those of the pictures the method is tuned on (about
    // 0.5 MP).
    static constexpr std::size_t kWorkPixels = std::size_t{1} << 19;
    // At full resolution after a reduced solve: pixels whose upsampled alpha lies this close to
    // 0 or 1 are fixed, and the rest refined in kRefineIterations iterations, anchored to the
    // upsampled alpha. Fewer passes over the full picture are what keep its cost near that of
    // the reduced one.
    static constexpr float kRefineFreezeMargin = 0.05f;
    static constexpr int kRefineIterations = 8;
    // Pixels of working area above which (photographs) there is no refinement: the matte is
    // carried up in one pass that reads the picture's own bytes, with no full-size planes. On
    // the scaled-up cases the refinement moved the error by about 1 % either way and cost 4-6
    // times the time and 7-9 times the memory of the whole call.
    static constexpr std::size_t kRefinePixels = std::size_t{1} << 22;
    // Carried alpha this close to 0 or 1 is taken as 0 or 1, as the refinement's freezing does.
    static constexpr float kCarrySnap = 0.03f;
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
// then solved reduced, and refined at full size up to `refinePixels`; the solver's pyramid
// halves a level down to `minLevelSide` pixels across while a quarter of its unknown pixels
// reach `minCoarseUnknowns`. 0 keeps a default (2^19 and 2^22 pixels, the solver's own).
struct TestSizes {
    std::size_t workPixels = 0;
    std::size_t refinePixels = 0;
    int minCoarseUnknowns = 0;
    int minLevelSide = 0;
};

void SetSizesForTesting(const TestSizes& sizes);

} // namespace velorin::lib
