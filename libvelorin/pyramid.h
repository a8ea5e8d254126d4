// SPDX-License-Identifier: MIT
// The levels of the solver's pyramid: each coarser level halves the finer one's sides, a pixel
// the mean of a 2x2 block.
#pragma once

#include "libvelorin/plane.h"

#include <array>
#include <cstddef>

namespace velorin::lib {

struct Level {
    std::array<Plane<float>, 3> colour; // blue, green, red in [0, 1]
    Plane<Label> labels;
    Plane<float> weight; // data-term weight of each unknown pixel, > 0
    Plane<float> target; // weight * prior alpha
};

// Unknown pixels of `labels`.
std::size_t CountUnknown(const Plane<Label>& labels);

// `fine` halved, sides rounded up: each pixel the mean of its block of up to 2x2 (colours,
// weight and target), known only where the whole block is known alike. A known pixel of a
// block that is not adds `knownWeight` to its weight, and to its target if foreground.
Level Downsample(const Level& fine, float knownWeight);

} // namespace velorin::lib
