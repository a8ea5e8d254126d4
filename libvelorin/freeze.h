// SPDX-License-Identifier: MIT
// Fixing the unknown pixels whose alpha is already decided, before a level's solve.
#pragma once

#include "libvelorin/plane.h"

namespace velorin::lib {

// Unknown pixels whose alpha, and that of their 8 neighbours (clamped at the edges), lies
// within `margin` of the same end (0 or 1; known neighbours count at their value) become known
// at that end, their alpha set to it.
void Freeze(float margin, Plane<Label>& labels, Plane<float>& alpha);

} // namespace velorin::lib
