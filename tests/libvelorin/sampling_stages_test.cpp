// SPDX-License-Identifier: MIT
// The sampling's stages against references written from their definitions: the known-region
// expansion (a scan of the disk), the rays (a walk of every step, without jump tables).
#include "libvelorin/expand_known.h"
#include "libvelorin/ray_sampler.h"
#include "libvelorin/unmix.h"
#include "tests/libvelorin/stage_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::test {
namespace {

using lib::kBackground;
using lib::kForeground;
using lib::kUnknown;
using lib::Label;
using lib::Plane;
using lib::Region;

// The label a pixel of the picture has for the rays: the region's own inside it, the trimap's
// outside.
Label LabelAt(const Picture24& p, const Region& region, const Plane<Label>& labels, int x, int y) {
    if (x >= region.x0 && x < region.x0 + region.width && y >= region.y0 &&
        y < region.y0 + region.height) {
        return labels(x - region.x0, y - region.y0);
    }
    return p.View().TrimapLabel(x, y);
}

struct ExpandCase {
    int radius;
    int threshold;
    Region region;
};

class ExpandKnownTest : public testing::TestWithParam<ExpandCase> {};

// Each unknown pixel of the region takes the side of the nearest known pixel of the picture
// (nearest by Euclidean offset within the radius, equal distances by row, then column) whose
// colour lies closer than the threshold.
TEST_P(ExpandKnownTest, TakesTheSideOfTheNearestCloseColouredKnownPixel) {
    const auto [radius, threshold, region] = GetParam();
    // Colours close enough to match at times, known pixels sparse enough that the nearest
    // candidate often fails the colour test.
    const Picture24 p = RandomPicture(40, 32, 0.12, 12, 21);
    const lib::Input in = p.View();
    const Plane<Label> labels = lib::ExpandKnown(in, region, radius, threshold);
    int expanded = 0;
    for (int ry = 0; ry < region.height; ++ry) {
        for (int rx = 0; rx < region.width; ++rx) {
            const int x = region.x0 + rx;
            const int y = region.y0 + ry;
            Label expected = in.TrimapLabel(x, y);
            if (expected == kUnknown && radius > 0 && threshold > 0) {
                int best = std::numeric_limits<int>::max();
                for (int dy = -radius; dy <= radius; ++dy) {
                    for (int dx = -radius; dx <= radius; ++dx) {
                        const int d = dx * dx + dy * dy;
                        const int qx = x + dx;
                        const int qy = y + dy;
                        if (d == 0 || d > radius * radius || d >= best || qx < 0 || qx >= p.width ||
                            qy < 0 || qy >= p.height || in.TrimapLabel(qx, qy) == kUnknown) {
                            continue;
                        }
                        int colour = 0;
                        for (std::size_t k = 0; k < 3; ++k) {
                            const int c = p.Channel(x, y, k) - p.Channel(qx, qy, k);
                            colour += c * c;
                        }
                        if (colour < threshold * threshold) {
                            best = d;
                            expected = in.TrimapLabel(qx, qy);
                        }
                    }
                }
                expanded += expected != kUnknown ? 1 : 0;
            }
            EXPECT_EQ(labels(rx, ry), expected) << x << "," << y;
        }
    }
    if (radius > 0 && threshold > 0) {
        EXPECT_GT(expanded, 0);
    }
}

// Radii for each width of the disk's row words (up to 7, 15, 20), a threshold that an exact
// distance meets, and regions inside the picture, whose known surroundings count too.
INSTANTIATE_TEST_SUITE_P(
    Disks, ExpandKnownTest,
    testing::Values(ExpandCase{1, 10, {0, 0, 40, 32}}, ExpandCase{5, 10, {3, 2, 30, 25}},
                    ExpandCase{7, 9, {0, 0, 40, 32}}, ExpandCase{8, 10, {6, 5, 20, 18}},
                    ExpandCase{15, 8, {0, 0, 40, 32}}, ExpandCase{20, 10, {10, 8, 15, 12}},
                    ExpandCase{0, 10, {0, 0, 40, 32}}, ExpandCase{5, 0, {0, 0, 40, 32}}));

struct Sample {
    float colour[3];
    float distance;
};

// The rays by their definition: from pixel (x, y), rays at angles 2 pi (k + phase / 9) / rays
// (phase from the pixel's place in a 3x3 pattern) step out at t = 1, then by NextRayStep, to
// the rounded offsets of t times the heading, until they leave the picture or reach the walk's
// end; each takes the first foreground and the first background pixel it meets. Of all pairs
// the one of least (residual + floor) x the samples' distance ratios to the nearest of their
// side, the first in ray order on ties.
bool ReferenceGather(const Picture24& p, const Region& region, const Plane<Label>& labels, int rays,
                     int x, int y, lib::ColourPair& best) {
    const lib::Input in = p.View();
    const int phase = (y % 3) * 3 + x % 3;
    std::vector<Sample> fg;
    std::vector<Sample> bg;
    for (int k = 0; k < rays; ++k) {
        const double angle =
            2.0 * std::numbers::pi * (k + phase / double(lib::RaySettings::kPhases)) / rays;
        const auto dx = static_cast<float>(std::cos(angle));
        const auto dy = static_cast<float>(std::sin(angle));
        bool foundF = false;
        bool foundB = false;
        for (float t = 1.0f; t < lib::RaySettings::kMaxWalk && !(foundF && foundB);
             t = lib::NextRayStep(t)) {
            const int px = x + static_cast<int>(std::floor(t * dx + 0.5f));
            const int py = y + static_cast<int>(std::floor(t * dy + 0.5f));
            if (px < 0 || px >= p.width || py < 0 || py >= p.height) {
                break;
            }
            const Label l = LabelAt(p, region, labels, px, py);
            Sample s{};
            in.Colour(px, py, s.colour);
            s.distance = t;
            if (l == kForeground && !foundF) {
                fg.push_back(s);
                foundF = true;
            }
            if (l == kBackground && !foundB) {
                bg.push_back(s);
                foundB = true;
            }
        }
    }
    if (fg.empty() || bg.empty()) {
        return false;
    }
    float c[3];
    in.Colour(x, y, c);
    float minF = fg[0].distance;
    for (const Sample& s : fg) {
        minF = std::min(minF, s.distance);
    }
    float minB = bg[0].distance;
    for (const Sample& s : bg) {
        minB = std::min(minB, s.distance);
    }
    float bestCost = std::numeric_limits<float>::infinity();
    for (const Sample& f : fg) {
        for (const Sample& b : bg) {
            float residual = 0.0f;
            lib::Unmix(c, f.colour, b.colour, residual);
            const float cost = (residual + lib::RaySettings::kCostFloor) * (f.distance / minF) *
                               (b.distance / minB);
            if (cost < bestCost) {
                bestCost = cost;
                std::copy(std::begin(f.colour), std::end(f.colour), best.f);
                std::copy(std::begin(b.colour), std::end(b.colour), best.b);
                best.distance = 0.5f * (f.distance + b.distance);
            }
        }
    }
    return true;
}

struct RayCase {
    int rays;
    double known; // share of known pixels
    Region region;
};

class RayWalkTest : public testing::TestWithParam<RayCase> {};

TEST_P(RayWalkTest, FindsWhatAWalkOfEveryStepFinds) {
    const auto [rays, known, region] = GetParam();
    // Sparse single known pixels, which a ray jumping too far steps over, in a picture larger
    // than the region; the region's labels expanded, as the rays see them.
    const Picture24 p = RandomPicture(70, 60, known, 100, 8);
    const lib::Input in = p.View();
    const Plane<Label> labels = lib::ExpandKnown(in, region, 3, 40);
    const lib::RaySampler sampler(in, region, labels, rays);
    int found = 0;
    for (int ry = 0; ry < region.height; ++ry) {
        for (int rx = 0; rx < region.width; ++rx) {
            if (labels(rx, ry) != kUnknown) {
                continue;
            }
            const int x = region.x0 + rx;
            const int y = region.y0 + ry;
            lib::ColourPair expected{};
            lib::ColourPair got{};
            const bool expectFound = ReferenceGather(p, region, labels, rays, x, y, expected);
            ASSERT_EQ(sampler.Gather(x, y, got), expectFound) << x << "," << y;
            if (!expectFound) {
                continue;
            }
            ++found;
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(got.f[k], expected.f[k]) << x << "," << y;
                EXPECT_EQ(got.b[k], expected.b[k]) << x << "," << y;
            }
            EXPECT_EQ(got.distance, expected.distance) << x << "," << y;
        }
    }
    EXPECT_GT(found, 0);
}

INSTANTIATE_TEST_SUITE_P(Walks, RayWalkTest,
                         testing::Values(RayCase{4, 0.01, {0, 0, 70, 60}},
                                         RayCase{4, 0.004, {12, 9, 40, 35}},
                                         RayCase{16, 0.01, {5, 5, 30, 30}},
                                         RayCase{1, 0.05, {0, 0, 70, 60}}));

} // namespace
} // namespace velorin::test
