// SPDX-License-Identifier: MIT
// Coarse-to-fine solve of (L + diag(weight)) alpha = target over the unknown pixels, with
// the known pixels fixed at 0 or 1: a 2x pyramid, an accurate solve on the coarsest level,
// then an edge-aware upsampling and a few warm-started Jacobi-preconditioned CG iterations on
// each finer level; on the last one, pixels already confidently 0 or 1 are fixed first.
#pragma once

#include "libvelorin/plane.h"
#include "libvelorin/pyramid.h"

#include <cstddef>
#include <vector>

namespace velorin::lib {

struct SolverSettings {
    double epsilon = 1e-6; // window covariance regulariser of the Laplacian
    int maxLevels = 4;     // pyramid levels, the full resolution included
    int minCoarseUnknowns = 4000;
    int minLevelSide = 32; // pixels: a level with a shorter side is not halved again
    // Iteration caps; stopping short of full convergence also smooths the matte a little,
    // which scored better than the exact solution on real photographs.
    int coarseIterations = 400;
    int fineIterations = 45;
    float coarseTolerance = 1e-4f; // relative preconditioned residual
    float fineTolerance = 1e-4f;
    float knownWeight = 0.1f; // weight of known pixels merged into a coarse unknown one
    // Covariance regulariser of the local colour-to-alpha fits that carry a level's alpha to
    // the next finer one (colours in [0, 1]).
    float upsampleEpsilon = 1e-5f;
    // On the full-resolution level, unknown pixels whose upsampled alpha (and their
    // neighbours') lies this close to 0 or to 1 are fixed there and left out of the solve.
    float freezeMargin = 0.03f;
};

// How the solve of one pyramid level went.
struct LevelReport {
    int width = 0;
    int height = 0;
    std::size_t unknown = 0; // pixels solved for
    int iterations = 0;      // CG iterations run
    double residual = 0.0;   // final preconditioned residual norm relative to the start's
    int threads = 0;         // team of the CG iterations
};

// Level 0 (full resolution) first.
using SolveReport = std::vector<LevelReport>;

// Alpha of every pixel of `fine` (unknown pixels solved, known ones 0 or 1). `fine` is
// consumed level by level to keep the peak memory low. `report`, if given, receives each level.
Plane<float> SolveMatte(Level fine, const SolverSettings& settings, SolveReport* report = nullptr);

// Alpha of every pixel of `fine` (colours and labels set) from `coarse`, the alpha solved for
// `coarseLevel`: the same area reduced `factor` times, each coarse pixel the mean of a block of
// factor x factor pixels, unknown where any of them is. Edge-aware upsampling, then the pixels
// not confidently 0 or 1 solved at full resolution with the upsampled alpha as their prior,
// of weight `priorWeight`. `report`, if given, receives this level in front.
Plane<float> RefineFromCoarse(const Level& coarseLevel, const Plane<float>& coarse, Level fine,
                              int factor, float priorWeight, const SolverSettings& settings,
                              SolveReport* report = nullptr);

} // namespace velorin::lib
