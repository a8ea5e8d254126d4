// SPDX-License-Identifier: MIT
// Edge-aware upsampling of a level's alpha to a finer level (a guided filter with the coarse
// colours as guide).
#pragma once

#include "libvelorin/plane.h"
#include "libvelorin/pyramid.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace velorin::lib {

// Edge-aware upsampling (a guided filter with the coarse colours as guide): in every 3x3 window
// of a coarse level its alpha is fitted as a . colour + b; the window-averaged (a, b) are
// interpolated bilinearly and applied to a finer level's own colours. Each coarse pixel is the
// mean of a block of factor x factor finer ones. The fits are made only around the coarse
// level's unknown pixels, under which the finer unknown ones lie; only those may be asked for.
class AlphaFits {
public:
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

// Alpha of `fine`'s pixels from `coarse`, the alpha solved for `coarseLevel`, `factor` times
// smaller: the fits' alpha at `next`'s unknown pixels, 0 or 1 at its known ones.
void GuidedUpsample(const Level& coarseLevel, const Plane<float>& coarse, const Level& next,
                    float epsilon, int factor, Plane<float>& fine);

} // namespace velorin::lib
