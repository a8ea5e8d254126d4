// SPDX-License-Identifier: MIT
// Ray sampling of foreground/background colours, which gives each unknown pixel an alpha
// estimate and a confidence in it.
#pragma once

#include "libvelorin/matte.h"
#include "libvelorin/plane.h"

namespace velorin::lib {

// For every unknown pixel of `labels`: alphaHat in [0, 1], confidence in [0, 1] and nearness,
// the factor of the confidence that falls with the distance to the pair's samples (both 0
// where the rays found no foreground or no background). `rays` == 0 gives 0 everywhere.
void SampleColours(const Input& input, Region region, const Plane<Label>& labels, int rays,
                   Plane<float>& alphaHat, Plane<float>& confidence, Plane<float>& nearness);

} // namespace velorin::lib
