// SPDX-License-Identifier: MIT
// Ray sampling of foreground/background colours, which gives each unknown pixel an alpha
// estimate and a confidence in it.
#pragma once

#include "libvelorin/matte.h"
#include "libvelorin/plane.h"

namespace velorin::lib {

// The sampling's tuned numbers.
struct SamplingSettings {
    // Pixels: rays are cast from one pixel in four, those with even coordinates (the grid);
    // every pixel then takes the pairs of the grid pixels within this many pixels, its 11x11
    // neighbourhood (25 to 36 of them), that explain it best. Neighbouring pixels' rays overlap
    // heavily, so few rays are lost.
    static constexpr int kRefine = 5;
    // Pairs a pixel concludes from: their mean, and their spread about it.
    static constexpr int kBestPairs = 3;
    // Confidence falls with the colour-model residual (squared, colours in [0, 1]: about 6.6
    // 8-bit units of colour error give 1/e), with the disagreement of the best pairs about
    // alpha (a pixel that several pairs explain equally well, with different alphas, is
    // ambiguous; a spread of 0.06 gives 1/e) and with nearly equal F and B (|F - B|^2 of 0.02,
    // 36 units, keeps 1 - 1/e); the distance to the samples is RaySettings::kDistanceScale's.
    static constexpr float kResidualScale = 1.0f / 0.00067f;
    static constexpr float kSpreadScale = 1.0f / 0.0036f;
    static constexpr float kSeparationScale = 1.0f / 0.02f;
};

// For every unknown pixel of `labels`: alphaHat in [0, 1], confidence in [0, 1] and nearness,
// the factor of the confidence that falls with the distance to the pair's samples (both 0
// where the rays found no foreground or no background). `rays` == 0 gives 0 everywhere.
void SampleColours(const Input& input, Region region, const Plane<Label>& labels, int rays,
                   Plane<float>& alphaHat, Plane<float>& confidence, Plane<float>& nearness);

} // namespace velorin::lib
