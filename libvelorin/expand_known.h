// SPDX-License-Identifier: MIT
// The expansion of the known regions: each unknown pixel near known ones takes the side of the
// nearest of them whose colour is close enough.
#pragma once

#include "libvelorin/matte.h"
#include "libvelorin/plane.h"

namespace velorin::lib {

// Labels of the region's pixels after expansion: an unknown pixel takes the label of the
// nearest known pixel within `radius` whose colour is closer than `threshold` (8-bit units).
Plane<Label> ExpandKnown(const Input& input, Region region, int radius, int threshold);

} // namespace velorin::lib
