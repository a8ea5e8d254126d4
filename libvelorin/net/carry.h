// SPDX-License-Identifier: MIT
// The network's matte of the reduced picture carried to full resolution by the classical
// library's local colour fits, then refined in the unknown band.
#pragma once

#include "libvelorin/matte.h"
#include "libvelorin/solver.h"

#include <cstdint>
#include <vector>

namespace velorin::net {

struct CarrySettings {
    int refineIterations = 5;   // 0: the fits alone
    float snap = 5.0f / 255.0f; // carried alpha this close to 0 or 1 becomes 0 or 1
};

// The matte of `region` (row by row, region.width bytes a row, valid at its unknown pixels) from
// `alpha`, the matte of `reduced` = ReducePicture(input, factor), known pixels 0 or 1 in it.
std::vector<std::uint8_t> CarryMatte(const lib::Input& input, lib::Region region,
                                     const lib::Level& reduced, const lib::Plane<float>& alpha,
                                     int factor, const CarrySettings& settings);

} // namespace velorin::net
