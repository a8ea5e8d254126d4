// SPDX-License-Identifier: MIT
#include "libvelorin/solver.h"

#include "libvelorin/freeze.h"
#include "libvelorin/laplacian.h"
#include "libvelorin/parallel.h"
#include "libvelorin/pcg.h"
#include "libvelorin/upsample.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace velorin::lib {
namespace {

// `x` is both input and output: the solver starts from the alpha it holds and leaves the level's
// solution there, so callers must fill it first.
LevelReport SolveLevel(const Level& level, const SolverSettings& settings, int iterations,
                       float tolerance, Plane<float>& x) {
    // Filled by the Laplacian build and handed to the CG as its Jacobi preconditioner, so the
    // build has to come first.
    UninitialisedVector<float> invDiag;
    CompactStencil compact =
        BuildCompactLaplacian(level.colour, level.labels, settings.epsilon, level.weight, invDiag);
    const PcgReport solved = Pcg(compact, level.target, invDiag, iterations, tolerance, x);
    LevelReport report;
    report.iterations = solved.iterations;
    report.residual = solved.residual;
    report.threads = solved.threads;
    report.width = level.labels.Width();
    report.height = level.labels.Height();
    report.unknown = compact.unknown;
    return report;
}

// First guess for the coarsest level, which has no coarser alpha to start from. An unknown pixel
// takes the alpha its own prior asks for: target 0.08 at weight 0.1 gives 0.8. The weight of an
// unknown pixel must therefore not be 0.
Plane<float> Start(const Level& level) {
    const int w = level.labels.Width();
    const int h = level.labels.Height();
    Plane<float> x(w, h);
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        for (int xx = 0; xx < w; ++xx) {
            const Label l = level.labels(xx, y);
            x(xx, y) = l == kUnknown ? level.target(xx, y) / level.weight(xx, y)
                                     : (l == kForeground ? 1.0f : 0.0f);
        }
    }
    return x;
}

} // namespace

Plane<float> SolveMatte(Level fine, const SolverSettings& settings, SolveReport* report) {
    std::vector<Level> levels;
    levels.push_back(std::move(fine));
    std::size_t unknown = CountUnknown(levels.back().labels);
    // A quarter of the unknown count stands in for the next level's: with minCoarseUnknowns at
    // 4000, 16000 unknown pixels allow another halving and 15999 (3999 after the division) do not.
    while (static_cast<int>(levels.size()) < settings.maxLevels &&
           unknown / 4 >= static_cast<std::size_t>(settings.minCoarseUnknowns) &&
           std::min(levels.back().labels.Width(), levels.back().labels.Height()) >=
               settings.minLevelSide) {
        levels.push_back(Downsample(levels.back(), settings.knownWeight));
        unknown = CountUnknown(levels.back().labels);
    }
    SolveReport reports(levels.size());
    Plane<float> x = Start(levels.back());
    reports.back() =
        SolveLevel(levels.back(), settings, settings.coarseIterations, settings.coarseTolerance, x);
    // With a single level this loop does not run, and the result is the solve above, under the
    // coarse cap and tolerance and without freezing.
    for (std::size_t l = levels.size() - 1; l > 0; --l) {
        Level& next = levels[l - 1];
        Plane<float> finer(next.labels.Width(), next.labels.Height());
        GuidedUpsample(levels[l], x, next, settings.upsampleEpsilon, 2, finer);
        // The upsampling was the last reader of this level, so its planes are released before the
        // larger solve allocates its own.
        levels[l] = Level{};
        x = std::move(finer);
        // Has to precede the solve, which takes its unknown pixels from these labels; the reported
        // unknown count is thus the one after freezing.
        if (l == 1) {
            Freeze(settings.freezeMargin, next.labels, x);
        }
        reports[l - 1] =
            SolveLevel(next, settings, settings.fineIterations, settings.fineTolerance, x);
    }
    if (report != nullptr) {
        *report = std::move(reports);
    }
    return x;
}

Plane<float> RefineFromCoarse(const Level& coarseLevel, const Plane<float>& coarse, Level fine,
                              int factor, float priorWeight, const SolverSettings& settings,
                              SolveReport* report) {
    const int w = fine.labels.Width();
    const int h = fine.labels.Height();
    Plane<float> x(w, h);
    GuidedUpsample(coarseLevel, coarse, fine, settings.upsampleEpsilon, factor, x);
    Freeze(settings.freezeMargin, fine.labels, x);
    fine.weight.Reset(w, h);
    fine.target.Reset(w, h);
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        for (int xx = 0; xx < w; ++xx) {
            // Target is weight times prior, so that target / weight gives the prior back. It is
            // stored before the solve overwrites `x`.
            fine.weight(xx, y) = priorWeight;
            fine.target(xx, y) = priorWeight * x(xx, y);
        }
    }
    const LevelReport level =
        SolveLevel(fine, settings, settings.fineIterations, settings.fineTolerance, x);
    if (report != nullptr) {
        // Full resolution stays at index 0; levels already in the report move back by one.
        report->insert(report->begin(), level);
    }
    return x;
}

} // namespace velorin::lib
