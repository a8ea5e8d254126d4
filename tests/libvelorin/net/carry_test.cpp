// SPDX-License-Identifier: MIT
// The carry of a reduced matte to full size: a composite whose alpha the colour fits can follow
// exactly, its reduced matte the true one's block means.
#include "libvelorin/net/carry.h"
#include "libvelorin/net/reduced_picture.h"
#include "tests/libvelorin/stage_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::net {

namespace {

// Index of (x, y) in rows of w cells.
std::size_t At(int x, int y, int w) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
}

// A picture and its true alpha.
struct Composite {
    test::Picture24 picture;
    std::vector<double> alpha;
};

// Two flat colours mixed by a soft edge that wanders with y, unknown within 20 pixels of it:
// the band starts on no block boundary.
Composite Edge(int w, int h) {
    Composite c;
    const auto n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    c.picture = {w, h, std::vector<std::uint8_t>(3 * n), std::vector<std::uint8_t>(n)};
    c.alpha.resize(n);
    const double f[3] = {40, 200, 230};
    const double b[3] = {180, 60, 20};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double edge = w / 2.0 + 10.0 * std::sin(y / 9.0) + 0.37;
            const double t = std::clamp((x - edge) / 24.0 + 0.5, 0.0, 1.0);
            const double a = t * t * (3 - 2 * t);
            const std::size_t i = At(x, y, w);
            c.alpha[i] = a;
            for (std::size_t k = 0; k < 3; ++k) {
                c.picture.pixels[3 * i + k] =
                    static_cast<std::uint8_t>(std::lround(a * f[k] + (1 - a) * b[k]));
            }
            c.picture.trimap[i] = std::abs(x - edge) < 20.0 ? 128 : (a > 0.5 ? 255 : 0);
        }
    }
    return c;
}

TEST(CarryTest, FollowsTheColoursToFullSize) {
    const Composite edge = Edge(241, 181);
    const test::Picture24& c = edge.picture;
    const lib::Input input = c.View();
    constexpr int kFactor = 3;
    const lib::Level reduced = ReducePicture(input, kFactor);
    // The reduced matte: the true alpha's block means where unknown, the label elsewhere.
    lib::Plane<float> coarse(reduced.labels.Width(), reduced.labels.Height());
    for (int y = 0; y < coarse.Height(); ++y) {
        for (int x = 0; x < coarse.Width(); ++x) {
            double sum = 0;
            int n = 0;
            for (int fy = y * kFactor; fy < std::min(c.height, (y + 1) * kFactor); ++fy) {
                for (int fx = x * kFactor; fx < std::min(c.width, (x + 1) * kFactor); ++fx) {
                    sum += edge.alpha[At(fx, fy, c.width)];
                    ++n;
                }
            }
            const lib::Label l = reduced.labels(x, y);
            coarse(x, y) = l == lib::kUnknown ? static_cast<float>(sum / n)
                                              : (l == lib::kForeground ? 1.0f : 0.0f);
        }
    }
    // The band's box, as the entry point grows it.
    lib::Region region{c.width, c.height, 0, 0};
    int x1 = -1;
    int y1 = -1;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            if (c.trimap[At(x, y, c.width)] == 128) {
                region.x0 = std::min(region.x0, x);
                region.y0 = std::min(region.y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    }
    region.x0 = std::max(0, region.x0 - 2);
    region.y0 = std::max(0, region.y0 - 2);
    region.width = std::min(c.width - 1, x1 + 2) - region.x0 + 1;
    region.height = std::min(c.height - 1, y1 + 2) - region.y0 + 1;
    ASSERT_NE(region.x0 % kFactor, 0) << "the case should not start on a block";
    for (const int iterations : {0, 5}) {
        CarrySettings settings;
        settings.refineIterations = iterations;
        const std::vector<std::uint8_t> matte =
            CarryMatte(input, region, reduced, coarse, kFactor, settings);
        ASSERT_EQ(matte.size(), At(0, region.height, region.width));
        double sum = 0;
        double worst = 0;
        int n = 0;
        for (int y = 0; y < region.height; ++y) {
            for (int x = 0; x < region.width; ++x) {
                const std::size_t i = At(region.x0 + x, region.y0 + y, c.width);
                if (c.trimap[i] != 128) {
                    continue;
                }
                const double err = std::abs(matte[At(x, y, region.width)] / 255.0 - edge.alpha[i]);
                sum += err;
                worst = std::max(worst, err);
                ++n;
            }
        }
        EXPECT_LT(sum / n, 2.0 / 255.0) << iterations << " iterations";
        EXPECT_LT(worst, 12.0 / 255.0) << iterations << " iterations";
    }
}

} // namespace

} // namespace velorin::net
