// SPDX-License-Identifier: MIT
// Matte errors on small hand-worked examples.
#include "matting/matte_metrics.h"
#include "matting/score_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using velorin::matting::ConnectivityLevels;
using velorin::matting::GradientMagnitude;
using velorin::matting::GreyPlane;
using velorin::matting::ScoreMatte;

namespace {

GreyPlane Plane(int width, int height, std::vector<double> values) {
    return GreyPlane{width, height, std::move(values)};
}

std::size_t Index(int x, int y) {
    return static_cast<std::size_t>(y) * 30 + static_cast<std::size_t>(x);
}

// Ramp of slope c along x (or along y when transposed), 30 x 30.
GreyPlane Ramp(double c, bool alongY) {
    GreyPlane p{30, 30, std::vector<double>(900)};
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            p.values[Index(x, y)] = c * (alongY ? y : x);
        }
    }
    return p;
}

} // namespace

TEST(MatteMetrics, SadAndMseCountUnknownPixelsOnly) {
    // Trimap 200 is unknown too; the known top-left pixel is off by 1 and must not count.
    const GreyPlane a = Plane(2, 2, {1.0, 0.5, 1.0, 0.25});
    const GreyPlane gt = Plane(2, 2, {0.0, 1.0, 1.0, 0.0});
    const std::vector<std::uint8_t> trimap{0, 128, 128, 200};
    const auto e = ScoreMatte(a, gt, trimap);
    EXPECT_NEAR(e.sad, (0.5 + 0 + 0.25) / 1000, 1e-15);
    EXPECT_NEAR(e.mse, (0.25 + 0 + 0.0625) / 3, 1e-15);
}

TEST(MatteMetrics, NothingUnknownScoresZero) {
    const GreyPlane a = Plane(2, 1, {1.0, 0.0});
    const GreyPlane gt = Plane(2, 1, {0.0, 1.0});
    const auto e = ScoreMatte(a, gt, std::vector<std::uint8_t>{0, 255});
    EXPECT_EQ(e.sad, 0);
    EXPECT_EQ(e.mse, 0);
    EXPECT_EQ(e.grad, 0);
    EXPECT_EQ(e.conn, 0);
}

TEST(MatteMetrics, GradientOfARampHasTheUnitNormKernelScale) {
    // 9 x 9 taps (half size 4). On a ramp of slope c the response is c * K with
    // K = sum(g) * sum(u^2 g) / sigma^2 / sqrt(sum(g^2) * sum(g'^2))
    //   = 0.998971 * 1.933575 / 1.96 / sqrt(0.201496 * 0.051399) = 9.6838.
    const double c = 0.01;
    for (const bool alongY : {false, true}) {
        SCOPED_TRACE(alongY ? "along y" : "along x");
        const GreyPlane ramp = Ramp(c, alongY);
        EXPECT_NEAR(GradientMagnitude(ramp)[15 * 30 + 15], 9.6838 * c, 5e-6);

        std::vector<std::uint8_t> trimap(900, 0);
        for (int y = 8; y < 22; ++y) {
            for (int x = 8; x < 22; ++x) {
                trimap[Index(x, y)] = 128;
            }
        }
        const double flatError = 14 * 14 * std::pow(9.6838 * c, 2) / 1000;
        EXPECT_NEAR(ScoreMatte(Plane(30, 30, std::vector<double>(900, 0.0)), ramp, trimap).grad /
                        flatError,
                    1, 1e-4);
        GreyPlane lifted = ramp;
        for (double& v : lifted.values) {
            v += 0.3;
        }
        EXPECT_NEAR(ScoreMatte(lifted, ramp, trimap).grad, 0, 1e-15);
    }
}

TEST(MatteMetrics, GradientRepeatsTheBorderPixel) {
    // A zero-padded border would show an edge round a flat picture.
    const std::vector<double> g = GradientMagnitude(Plane(5, 3, std::vector<double>(15, 0.5)));
    for (const double v : g) {
        EXPECT_NEAR(v, 0, 1e-15);
    }
}

TEST(MatteMetrics, ConnectivityCountsPixelsCutOffFromTheLargestRegion) {
    // Pixel 2: gt 0.9 but cut off by pred = 0, so l = 0, phi(gt) = 1 - 0.9, phi(pred) = 1.
    // Pixel 3 is cut off in both (phi 0.25 each); pixels 0-1 stay connected (l = 1).
    const GreyPlane a = Plane(5, 1, {1, 1, 0, 0.75, 0});
    const GreyPlane gt = Plane(5, 1, {1, 1, 0.9, 0.75, 0});
    const std::vector<double> levels = ConnectivityLevels(a, gt);
    const std::vector<double> expected{1, 1, 0, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(levels[i], expected[i], 1e-15) << "pixel " << i;
    }
    EXPECT_NEAR(ScoreMatte(a, gt, std::vector<std::uint8_t>(5, 128)).conn, 0.9 / 1000, 1e-15);
}

TEST(MatteMetrics, ConnectivityIgnoresDiagonalNeighbours) {
    // Pixel (2, 1) touches the region only diagonally: l = 0, phi(pred) = 0, phi(gt) = 0.25.
    // With 8-connectivity it would be l = 0.7 and the error |0.7 - 1| / 1000.
    const GreyPlane a = Plane(3, 3, {1, 1, 0, 0, 0, 1, 0, 0, 0});
    const GreyPlane gt = Plane(3, 3, {1, 1, 0, 0, 0, 0.75, 0, 0, 0});
    EXPECT_NEAR(ScoreMatte(a, gt, std::vector<std::uint8_t>(9, 128)).conn, 0.25 / 1000, 1e-15);
}

TEST(MatteMetrics, ConnectivityLevelIsTheLastThresholdKeptNotTheFirstLost) {
    // Both 0.55 at a single pixel: it is the largest region up to t = 0.5 and gone at 0.6.
    // At t = 0 nothing is cut off, so a pixel of value 0 keeps l = 0 too.
    const std::vector<double> levels =
        ConnectivityLevels(Plane(2, 1, {0.55, 0}), Plane(2, 1, {0.55, 0}));
    EXPECT_NEAR(levels[0], 0.5, 1e-15);
    EXPECT_NEAR(levels[1], 0, 1e-15);
}

TEST(MatteMetrics, FiguresMatchTheReferenceScorerOnADisc) {
    // A soft disc with islands of 180 outside, a prediction off by a pattern and with a hole,
    // trimap unknown in a ring and on squares outside it; 320 x 240, so the work is split among
    // threads, strips and tiles. Expected values from the shared benchmarks' evaluate.py on the
    // same integers.
    const int w = 320;
    const int h = 240;
    const std::size_t pixels = std::size_t{w} * h;
    GreyPlane a{w, h, std::vector<double>(pixels)};
    GreyPlane gt = a;
    std::vector<std::uint8_t> trimap(pixels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int d2 = (x - 160) * (x - 160) + (y - 120) * (y - 120);
            int g = std::min(255, (d2 < 16500 ? 16500 - d2 : 0) * 255 / 11000);
            if (d2 > 19600 && (x / 20 + y / 20) % 5 == 0) {
                g = 180;
            }
            int p = std::clamp(g + (x * 7 + y * 13) % 23 - 11, 0, 255);
            if (x >= 150 && x <= 170 && y >= 100 && y <= 112) {
                p = 0;
            }
            const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
            gt.values[i] = g / 255.0;
            a.values[i] = p / 255.0;
            const bool band = d2 <= 30625 || (x % 31 < 12 && y % 31 < 12);
            trimap[i] = d2 < 4900 ? 255 : (band ? 128 : 0);
        }
    }
    const auto e = ScoreMatte(a, gt, trimap);
    EXPECT_NEAR(e.sad, 1.0657960784313727, 1e-12);
    EXPECT_NEAR(e.mse, 0.0005374376098796785, 1e-15);
    EXPECT_NEAR(e.grad, 0.008689935756276978, 1e-13);
    EXPECT_NEAR(e.conn, 0.06198823529411767, 1e-13);
}

// A 5 x 2 run's matte and trimap in rows of 8 bytes: the padding (255 here) is no pixel. The
// right half of each row is known, so only columns 0..2 count: SAD (51 + 102 + 0) * 2 / 255 /
// 1000, MSE the mean of (0.2^2, 0.4^2, 0) over those 6 pixels.
TEST(ScoreLine, ReadsOnlyThePixelsOfEachPaddedRow) {
    const std::vector<std::uint8_t> matte = {51, 102, 0, 255, 255, 255, 255, 255,
                                             51, 102, 0, 255, 255, 255, 255, 255};
    const std::vector<std::uint8_t> trimap = {127, 127, 127, 255, 0, 255, 255, 255,
                                              127, 127, 127, 255, 0, 255, 255, 255};
    const GreyPlane truth = Plane(5, 2, std::vector<double>(10, 0.0));
    const std::string line = velorin::matting::ScoreLine(matte, trimap, 8, truth);
    EXPECT_EQ(line.rfind("sad 0.0012  mse 0.066667  ", 0), 0U) << line;
    // The rest as the packed pixels score.
    const std::vector<double> a = {0.2, 0.4, 0, 1, 1, 0.2, 0.4, 0, 1, 1};
    const std::vector<std::uint8_t> packed = {127, 127, 127, 255, 0, 127, 127, 127, 255, 0};
    EXPECT_EQ(line, velorin::matting::ErrorsText(ScoreMatte(Plane(5, 2, a), truth, packed)));
}
