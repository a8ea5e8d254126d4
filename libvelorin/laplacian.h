// SPDX-License-Identifier: MIT
// The closed-form matting Laplacian (3x3 windows) as a 5x5 stencil per unknown pixel, float32.
#pragma once

#include "libvelorin/plane.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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

// Unknown pixels per thread in the solver's loops over blocks: each pass over them costs some
// tens of nanoseconds per pixel, far more than the cheap per-pixel loops Team() is tuned for.
inline constexpr std::size_t kRunCellsPerThread = 2048;

// The stencil rows of the unknown pixels only: 25 coefficients per pixel, 5 rows (dy = -2..2)
// of 5 (dx = -2..2). The unknown pixels of a row are covered by blocks of kLanes neighbouring
// pixels, each block stored coefficient by coefficient, so that one vector load fetches a
// coefficient, or a neighbour's value, for the whole block. Pixels of a block that are not
// unknown (gaps between runs, the end of a row) have zero coefficients. Thin unknown bands would
// make planes over the whole region mostly dead weight; this form streams through one array.
struct CompactStencil {
    static constexpr std::size_t kLanes = 8;
    static constexpr std::size_t kBlockFloats = 25 * kLanes;

    std::vector<std::ptrdiff_t> block; // plane index of the first pixel of each block
    std::vector<std::size_t> rowBegin; // height + 1 entries into block
    // kBlockFloats per block from `first`, which starts a cache line: no block's coefficient
    // straddles two.
    UninitialisedVector<float> coefficients;
    std::size_t first = 0;
    std::size_t unknown = 0; // slots that are unknown pixels

    static constexpr std::size_t kLineFloats = 64 / sizeof(float);

    // Room for `blocks` blocks from the first cache line in the buffer.
    void Allocate(std::size_t blocks) {
        coefficients.resize(blocks * kBlockFloats + kLineFloats);
        AdviseLargePages(coefficients); // some tens of megabytes, written once, read per iteration
        const auto address = reinterpret_cast<std::uintptr_t>(coefficients.data());
        first = (kLineFloats - address / sizeof(float) % kLineFloats) % kLineFloats;
    }

    float* Block(std::size_t b) { return &coefficients[first + b * kBlockFloats]; }

    const float* Block(std::size_t b) const { return &coefficients[first + b * kBlockFloats]; }

    // Lanes of all blocks: slot s is the pixel block[s / kLanes] + s % kLanes.
    std::size_t Slots() const { return block.size() * kLanes; }

    // Coefficient k of slot s is Slot(s)[k * kLanes].
    float* Slot(std::size_t s) {
        return &coefficients[first + s / kLanes * kBlockFloats + s % kLanes];
    }

    const float* Slot(std::size_t s) const {
        return &coefficients[first + s / kLanes * kBlockFloats + s % kLanes];
    }
};

// Slots per group: sums over the slots are added group by group, in a fixed order, and each
// group in a fixed order within, so that the bits do not depend on the thread count.
inline constexpr std::size_t kGroup = 256;

inline std::size_t Groups(std::size_t slots) {
    return (slots + kGroup - 1) / kGroup;
}

// Groups [first, last) of share `part` of `parts`.
inline std::pair<std::size_t, std::size_t> GroupShare(std::size_t groups, int part, int parts) {
    const auto split = [&](int k) {
        return groups * static_cast<std::size_t>(k) / static_cast<std::size_t>(parts);
    };
    return {split(part), split(part + 1)};
}

// Laplacian of the windows that hold at least one unknown pixel, regularised with `epsilon`
// (colours in [0, 1]), for the unknown pixels of `labels`.
CompactStencil BuildCompactLaplacian(const std::array<Plane<float>, 3>& colour,
                                     const Plane<Label>& labels, double epsilon);

// The same plus a data term: `weight` (indexed as `labels`) added to each unknown pixel's centre
// coefficient, and invDiag resized to the slots and given the inverse of each unknown slot's
// centre, 0 in the others (the solver's Jacobi preconditioner), as the blocks are written.
CompactStencil BuildCompactLaplacian(const std::array<Plane<float>, 3>& colour,
                                     const Plane<Label>& labels, double epsilon,
                                     const Plane<float>& weight,
                                     UninitialisedVector<float>& invDiag);

// y = A x on the slots, y per slot; returns the sum of x * y, added in a fixed order
// (per-group partial sums in `parts`).
double ApplyStencil(const CompactStencil& stencil, const Plane<float>& x, float* y,
                    std::vector<double>& parts);

// The groups [first, last) of the above, on the calling thread: parts[g] the sum of x * y over
// group g.
void ApplyStencilGroups(const CompactStencil& stencil, const Plane<float>& x, float* y,
                        std::size_t first, std::size_t last, std::vector<double>& parts);

} // namespace velorin::lib
