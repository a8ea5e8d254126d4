// SPDX-License-Identifier: MIT
// Coarse-to-fine solve of (L + diag(weight)) alpha = target over the unknown pixels, with
// the known pixels fixed at 0 or 1: a 2x pyramid, an accurate solve on the coarsest level,
// then an edge-aware upsampling and a few warm-started Jacobi-preconditioned CG iterations on
// each finer level; on the last one, pixels already confidently 0 or 1 are fixed first.
#pragma once

#include "libvelorin/plane.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace velorin::lib {

struct Level {
    std::array<Plane<float>, 3> colour; // blue, green, red in [0, 1]
    Plane<Label> labels;
    Plane<float> weight; // data-term weight of each unknown pixel, > 0
    Plane<float> target; // weight * prior alpha
};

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

// Edge-aware upsampling (a guided filter with the coarse colours as guide): in every 3x3 window
// of a coarse level its alpha is fitted as a . colour + b; the window-averaged (a, b) are
// interpolated bilinearly and applied to a finer level's own colours. Each coarse pixel is the
// mean of a block of factor x factor finer ones. The fits are made only around the coarse
// level's unknown pixels, under which the finer unknown ones lie; only those may be asked for.
class AlphaFits {
public:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a regulariser, then a block size
    AlphaFits(const Level& coarseLevel, const Plane<float>& coarse, float epsilon, int factor);

    // Where finer row y falls between two coarse rows.
    struct Row {
        int y0;
        int y1;
        float ty;
    };

    Row RowAt(int y) const {
        const int ch = m_Mean[0].Height();
        // The centre of finer pixel y lies at (y + 1/2) / factor - 1/2 in coarse pixels.
        const float sy = std::clamp((static_cast<float>(y) + 0.5f) * m_Scale - 0.5f, 0.0f,
                                    static_cast<float>(ch - 1));
        const int y0 = static_cast<int>(sy);
        return {y0, std::min(y0 + 1, ch - 1), sy - static_cast<float>(y0)};
    }

    // Where finer column x falls between two coarse columns.
    struct Column {
        int x0;
        int x1;
        float tx;
    };

    Column ColumnAt(int x) const {
        const int cw = m_Mean[0].Width();
        const float sx = std::clamp((static_cast<float>(x) + 0.5f) * m_Scale - 0.5f, 0.0f,
                                    static_cast<float>(cw - 1));
        const int x0 = static_cast<int>(sx);
        return {x0, std::min(x0 + 1, cw - 1), sx - static_cast<float>(x0)};
    }

    // A fit's coarse row `m` interpolated across to a finer column.
    static float Across(const float* m, const Column& col) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): columns of the row
        return m[col.x0] + col.tx * (m[col.x1] - m[col.x0]);
    }

    // The same for the finer columns [begin, end) at once, column x at cols[x]: fit k of
    // column x into out[k * stride + x].
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a row, then a range of columns
    void AcrossRow(int cy, int begin, int end, const Column* cols, float* out,
                   std::size_t stride) const;

    // Alpha in [0, 1] from the fits interpolated across on the two coarse rows, top and bottom,
    // for a colour c (blue, green, red in [0, 1]).
    static float Down(const float (&top)[4], const float (&bottom)[4], float ty,
                      const float (&c)[3]) {
        float v[4];
        for (std::size_t k = 0; k < 4; ++k) {
            v[k] = top[k] + ty * (bottom[k] - top[k]);
        }
        // std::clamp to [0, 1], by value, so that loops over pixels run in vector lanes.
        return std::min(std::max(v[0] * c[0] + v[1] * c[1] + v[2] * c[2] + v[3], 0.0f), 1.0f);
    }

    // Alpha in [0, 1] of the finer pixel (x, row) of colour c (blue, green, red in [0, 1]).
    float At(const Row& row, int x, const float (&c)[3]) const {
        const Column col = ColumnAt(x);
        float top[4];
        float bottom[4];
        for (std::size_t k = 0; k < 4; ++k) {
            top[k] = Across(&m_Mean[k](0, row.y0), col);
            bottom[k] = Across(&m_Mean[k](0, row.y1), col);
        }
        return Down(top, bottom, row.ty, c);
    }

private:
    float m_Scale;
    std::array<Plane<float>, 4> m_Mean; // the averaged a (3 planes), then b
};

} // namespace velorin::lib
