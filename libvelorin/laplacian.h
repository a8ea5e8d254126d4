// SPDX-License-Identifier: MIT
// The closed-form matting Laplacian (3x3 windows) stored as a symmetric 5x5 stencil: the
// centre coefficient and the 12 "forward" neighbours of every pixel, float32 planes.
#pragma once

#include "libvelorin/plane.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace velorin::lib {

inline constexpr int kForwardOffsets = 12;
// (dx, dy) of the forward neighbours; the backward ones are their negatives.
inline constexpr std::array<std::pair<int, int>, kForwardOffsets> kOffsets = {{
    {1, 0},
    {2, 0},
    {-2, 1},
    {-1, 1},
    {0, 1},
    {1, 1},
    {2, 1},
    {-2, 2},
    {-1, 2},
    {0, 2},
    {1, 2},
    {2, 2},
}};

// Unknown pixels per thread in the solver's loops over runs: each pass over them costs some
// tens of nanoseconds per pixel, far more than the cheap per-pixel loops Team() is tuned for.
inline constexpr std::size_t kRunCellsPerThread = 2048;

// Horizontal runs [begin, end) of unknown pixels, row by row.
struct Runs {
    std::vector<std::size_t> rowBegin; // height + 1 entries into spans
    std::vector<std::pair<int, int>> spans;
    std::size_t cells = 0; // unknown pixels in all runs

    static Runs Of(const Plane<Label>& labels);

    std::span<const std::pair<int, int>> Row(int y) const {
        const auto yy = static_cast<std::size_t>(y);
        return std::span(spans).subspan(rowBegin[yy], rowBegin[yy + 1] - rowBegin[yy]);
    }
};

// The stencil rows of the unknown pixels only, one record per pixel in run order: 25
// coefficients, 5 rows (dy = -2..2) of 5 (dx = -2..2). Thin unknown bands would make planes
// over the whole region mostly dead weight; this form streams through one array instead.
struct CompactStencil {
    std::vector<std::ptrdiff_t> index;       // plane index of each unknown pixel
    UninitialisedVector<float> coefficients; // 25 per pixel
    std::vector<std::size_t> rowBegin;       // height + 1 entries into index
};

// Rows [first, last) of share `part` of `parts`: consecutive rows, the shares holding about the
// same number of records, so that threads given one share each finish together.
inline std::pair<std::size_t, std::size_t> RowShare(const CompactStencil& stencil, int part,
                                                    int parts) {
    const std::vector<std::size_t>& begin = stencil.rowBegin;
    const std::size_t rows = begin.size() - 1;
    const auto split = [&](int k) {
        if (k >= parts) {
            return rows;
        }
        const std::size_t target =
            stencil.index.size() * static_cast<std::size_t>(k) / static_cast<std::size_t>(parts);
        return static_cast<std::size_t>(std::lower_bound(begin.begin(), begin.end() - 1, target) -
                                        begin.begin());
    };
    return {split(part), split(part + 1)};
}

// Laplacian of the windows that hold at least one unknown pixel, regularised with `epsilon`
// (colours in [0, 1]), for the unknown pixels of `runs` (the runs of `labels`).
CompactStencil BuildCompactLaplacian(const std::array<Plane<float>, 3>& colour,
                                     const Plane<Label>& labels, const Runs& runs, double epsilon);

// y = A x on the unknown pixels, y per record (y[m] belongs to the pixel stencil.index[m]);
// returns the sum of x * y, added in a fixed order (per-row partial sums in `rows`).
double ApplyStencil(const CompactStencil& stencil, const Plane<float>& x, float* y,
                    std::vector<double>& rows);

// The rows [first, last) of the above, on the calling thread: y per record, rows[row] the sum of
// x * y over the row.
void ApplyStencilRows(const CompactStencil& stencil, const Plane<float>& x, float* y,
                      std::size_t first, std::size_t last, std::vector<double>& rows);

} // namespace velorin::lib
