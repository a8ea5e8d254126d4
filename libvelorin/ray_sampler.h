// SPDX-License-Identifier: MIT
// Rays from an unknown pixel to the first foreground and background pixels they meet, and the
// pair of those colours that best explains the pixel.
#pragma once

#include "libvelorin/matte.h"
#include "libvelorin/plane.h"
#include "libvelorin/velorin.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velorin::lib {

inline constexpr int kMaxRays = VELORIN_RAYS_MAX;

// The rays' tuned numbers.
struct RaySettings {
    // Ray angles turn by a ninth of the angle between rays over a 3x3 pattern of pixels, so that
    // neighbouring pixels' rays fill each other's gaps.
    static constexpr int kPhases = 9;
    // Per pixel of mean distance to a pair's samples: their confidence falls as
    // exp(-(distance * kDistanceScale)^2). Far samples often belong to another part of the
    // subject; where rays only find far ones, the nearest known colours (known_colours.h)
    // decide instead.
    static constexpr float kDistanceScale = 1.0f / 80.0f;
    // Pixels: rays stop this far out. A sample there would get a confidence factor of
    // exp(-(kMaxWalk * kDistanceScale)^2) = exp(-156), far below float's resolution of 2^-24.
    static constexpr float kMaxWalk = 1000.0f;
    // Pixels a walk's step grows by per pixel walked: long walks stay cheap, and far out a pair
    // counts little anyway.
    static constexpr float kStepGrowth = 1.0f / 16.0f;
    // Added to a pair's squared colour residual (colours in [0, 1]) before it is scaled by the
    // samples' distance ratios, so that pairs explaining the pixel exactly still rank by
    // distance.
    static constexpr float kCostFloor = 1e-4f;
};

// Distance of a walk's next step after the one at t (pixels); the first step is at 1.
constexpr float NextRayStep(float t) {
    return t + (1.0f + t * RaySettings::kStepGrowth);
}

// A foreground and a background colour (blue, green, red in [0, 1]) found for one pixel.
struct ColourPair {
    float f[3];
    float b[3];
    float distance; // mean distance to the two samples, pixels
};

class RaySampler {
public:
    // `labels` are the region's expanded labels; outside the region the trimap's count.
    RaySampler(const Input& input, Region region, const Plane<Label>& labels, int rays);

    // Rays that GatherRow walks at once at most, and the pixels it then takes: Batch() of them,
    // at least 32 and at most kBatch.
    static constexpr int kQueue = 512;
    static constexpr int kBatch = kQueue;

    int Batch() const { return kQueue / std::max(m_Rays, 1); }

    // The best pair for image pixel (x, y), or false when the rays found no foreground or no
    // background. Safe to call from several threads at once.
    bool Gather(int x, int y, ColourPair& best) const;

    // The same for the pixels (xs[i], y), at most Batch() of them: found[i] says whether best[i]
    // was set.
    void GatherRow(std::span<const int> xs, int y, std::span<ColourPair> best,
                   std::span<bool> found) const;

private:
    struct Step { // 8 bytes: offsets stay within the walk's reach, far inside 16 bits
        std::int16_t dx;
        std::int16_t dy;
        float t;
    };

    // One ray of one phase. Along a ray each offset only grows away from the pixel, so where the
    // ray leaves the image or a class's bounding box is a first step index, read off `beyond`
    // once per pixel instead of tested at every step.
    struct Walk {
        // Per axis (x, y), entry d + 1 for d >= -1: the first step whose offset along it
        // exceeds d in size (the steps' count in the last entry, which stands for all larger d).
        std::array<std::vector<std::uint8_t>, 2> beyond;
        std::array<float, 2> heading{}; // x, y
    };

    // The first step of `walk` at which a ray from v along `axis` has left [lo, hi] for good
    // (a box within the image, on that axis): from there on it can no longer meet the box.
    static int Leaves(const Walk& walk, std::size_t axis, int v, int lo, int hi);

    // The pair that best explains pixel (x, y) among the samples its rays found (`hitF`, `hitB`:
    // per ray the step of its foreground and background sample, or -1), or false without both.
    bool Choose(int x, int y, const int* hitF, const int* hitB, ColourPair& best) const;

    const Input& m_Input;
    int m_Rays;
    int m_Steps = 0; // of every walk
    // Ray angles rotate over a 3x3 pixel pattern: walks per phase and ray.
    std::array<std::array<Walk, kMaxRays>, RaySettings::kPhases> m_Walks{};
    // The steps of all rays one ray after another, phase by phase (step i of ray k of phase p
    // at (p * m_Rays + k) * m_Steps + i): their offsets and distances, the distance map cell of
    // each relative to the ray's pixel, and for each distance code how many steps on the next
    // step lies that may be as near as the coded distance, 16 entries a step (the steps between
    // lie closer to the ray's last step).
    std::vector<Step> m_Path;
    std::vector<std::ptrdiff_t> m_Cells;
    std::vector<std::uint8_t> m_Jumps;
    std::array<Box, 2> m_Boxes{}; // bounding boxes of background, foreground over the image
    // Distance to the nearest foreground pixel (low half) and background pixel (high half),
    // coded in 4 bits each (see kDistanceCode).
    Plane<std::uint8_t> m_Distances;
};

} // namespace velorin::lib
