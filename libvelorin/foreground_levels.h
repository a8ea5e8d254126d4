// SPDX-License-Identifier: MIT
// The pyramid the foreground colours are solved on: the full-size level keeps only the stretches
// of rows near a fractional α, the smaller levels every pixel.
#pragma once

#include "libvelorin/plane.h"

#include <array>
#include <cstddef>
#include <vector>

namespace velorin::lib::foreground {

constexpr int kChannels = 3;
// Planes of a level: the photo's channels (0..255), α (0..1), then F's and B's channels.
constexpr int kAlpha = kChannels;
constexpr int kFg = kAlpha + 1;
constexpr int kBg = kFg + kChannels;
constexpr int kPlaneCount = kBg + kChannels;
constexpr std::size_t kSolved = std::size_t{2} * kChannels; // F's and B's planes

// Pixels [x0, x1) of a row; stored runs keep their cells from `offset` on, with one zero cell
// before and after.
struct Run {
    int x0 = 0;
    int x1 = 0;
    std::ptrdiff_t offset = 0;
};

struct Level {
    int width = 0;
    int height = 0;
    std::vector<std::vector<Run>> stored; // per row, pixels with values
    std::vector<std::vector<Run>> active; // per row, pixels the sweeps update (within stored)
    std::array<UninitialisedVector<float>, kPlaneCount> planes;

    // The cell of pixel x of a stored run (x0 - 1 and x1 are its zero neighbours).
    // NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    float* At(int plane, const Run& run, int x) {
        return planes[static_cast<std::size_t>(plane)].data() + run.offset + (x - run.x0);
    }

    const float* At(int plane, const Run& run, int x) const {
        return planes[static_cast<std::size_t>(plane)].data() + run.offset + (x - run.x0);
    }

    // NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)
};

// The caller's buffers.
struct ForegroundInput {
    const unsigned char* pixels = nullptr;
    const unsigned char* alpha = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    std::ptrdiff_t alphaStride = 0;

    // NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic): rows within the checked extent
    const unsigned char* Pixels(int y) const { return pixels + y * stride; }

    const unsigned char* Alpha(int y) const { return alpha + y * alphaStride; }

    // NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)
};

inline bool Mixed(unsigned char alpha) {
    return alpha != 0 && alpha != 255;
}

int TeamFor(int width, int height);

// The full-size level: the pixels within `reach` (Chebyshev) of a fractional α are active, one
// more pixel around them is stored, with the photo and α filled in; the others keep what the
// smaller level gave them. With `reach` = the number of sweeps, twice that gave the same scores
// on the composites. False when no α is fractional.
[[nodiscard]] bool FullLevel(const ForegroundInput& in, int reach, Level& l);

// The level of half the size, every pixel active: 2x2 means of the caller's photo and matte (of
// the pixels present at an odd edge).
Level HalfLevel(const ForegroundInput& in);

// The next smaller level of a dense level, in the same way.
Level Coarser(const Level& fine);

// Leaves active on the level of half the size only its pixels within `reach` of one whose 2x2
// block holds a stored pixel of the full-size level: the others cannot change those in `reach`
// sweeps by much (twice the reach gave the same scores on the composites).
void Narrow(Level& half, const Level& full, int reach);

// F and B of every stored pixel of `fine` from the nearest pixel of the dense `coarse`.
void Upsample(const Level& coarse, Level& fine);

} // namespace velorin::lib::foreground
