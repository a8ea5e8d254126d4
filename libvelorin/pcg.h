// SPDX-License-Identifier: MIT
// Jacobi-preconditioned conjugate gradients on a level's compact stencil, deterministic for any
// number of threads.
#pragma once

#include "libvelorin/laplacian.h"
#include "libvelorin/plane.h"

namespace velorin::lib {

// How a solve went.
struct PcgReport {
    int iterations = 0;    // run
    double residual = 0.0; // final preconditioned residual norm relative to the start's
    int threads = 0;       // team of the iterations
};

// Solves a x = b on the unknown pixels by slot (slot s is the pixel
// a.block[s / kLanes] + s % kLanes; invDiag is per slot), at most `iterations` iterations or
// until the preconditioned residual falls to `tolerance` of the start's. Slots that are not
// unknown pixels have invDiag 0, so their value in x stays; x holds the known values and the
// start.
PcgReport Pcg(const CompactStencil& a, const Plane<float>& b,
              const UninitialisedVector<float>& invDiag, int iterations, float tolerance,
              Plane<float>& x);

} // namespace velorin::lib
