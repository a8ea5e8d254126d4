// SPDX-License-Identifier: MIT
#include "libvelorin/velorin.h"
#include "tests/libvelorin/matting_case.h"
#include "tests/libvelorin/wide_band_case.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <omp.h>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::test {

namespace {

// Two flat colours mixed by a known smooth alpha: the colour-line model holds exactly, so the
// matte must come back nearly exact (a sign or scale error in the Laplacian would not).
MattingCase TwoColourComposite(int w, int h, std::vector<double>& alpha) {
    MattingCase c(w, h, 1, 3);
    alpha.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0);
    const double f[3] = {40, 200, 230};
    const double b[3] = {180, 60, 20};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A soft vertical edge that wanders with y, 24 pixels wide.
            const double edge = w / 2.0 + 10.0 * std::sin(y / 9.0);
            const double t = std::clamp((x - edge) / 24.0 + 0.5, 0.0, 1.0);
            const double a = t * t * (3 - 2 * t);
            alpha[Offset(y, w, x)] = a;
            c.SetColour(x, y, static_cast<int>(std::lround(a * f[0] + (1 - a) * b[0])),
                        static_cast<int>(std::lround(a * f[1] + (1 - a) * b[1])),
                        static_cast<int>(std::lround(a * f[2] + (1 - a) * b[2])));
            const bool band = std::abs(x - edge) < 20.0;
            c.Tri(x, y) = band ? 128 : (a > 0.5 ? 255 : 0);
        }
    }
    return c;
}

TEST(AlphaMattingTest, RecoversSmoothAlphaOfTwoColourComposite) {
    std::vector<double> alpha;
    MattingCase c = TwoColourComposite(160, 120, alpha);
    ASSERT_EQ(c.Run(), VELORIN_OK);
    double worst = 0.0;
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const double err = std::abs(c.Tri(x, y) / 255.0 - alpha[Offset(y, c.width, x)]);
            worst = std::max(worst, err);
            sum += err;
            ++n;
        }
    }
    EXPECT_LT(worst, 6.0 / 255.0);
    EXPECT_LT(sum / n, 0.5 / 255.0);
}

// The exported table names p1..p3 in order, and its ranges are the ones the library clamps to:
// a value beyond an end gives the same matte as the end itself.
TEST(VersionTest, LibraryAndHeaderSayTheSame) {
    const std::string numbers = std::to_string(VELORIN_VERSION_MAJOR) + "." +
                                std::to_string(VELORIN_VERSION_MINOR) + "." +
                                std::to_string(VELORIN_VERSION_PATCH);
    EXPECT_EQ(numbers, VELORIN_VERSION);
    EXPECT_EQ(std::string(VelorinVersion()), VELORIN_VERSION);
}

TEST(ParameterTableTest, RangesAreWhereTheLibraryClamps) {
    int count = 0;
    const VelorinParameter* table = VelorinParameters(&count);
    ASSERT_EQ(count, 3);
    ASSERT_NE(VelorinParameters(nullptr), nullptr);
    const std::span<const VelorinParameter> rows(table, 3);
    EXPECT_STREQ(rows[0].name, "rays");
    EXPECT_STREQ(rows[1].name, "expansion_radius");
    EXPECT_STREQ(rows[2].name, "expansion_threshold");
    std::vector<double> alpha;
    const MattingCase base = TwoColourComposite(64, 48, alpha);
    const auto run = [&](std::size_t which, int value) {
        std::array<int, 3> p{};
        for (std::size_t i = 0; i < 3; ++i) {
            p[i] = i == which ? value : rows[i].defaultValue;
        }
        MattingCase c = base;
        EXPECT_EQ(c.Run(p[0], p[1], p[2]), VELORIN_OK);
        return c.trimap;
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const VelorinParameter& row = rows[i];
        EXPECT_LE(row.minimum, row.defaultValue) << row.name;
        EXPECT_LE(row.defaultValue, row.maximum) << row.name;
        EXPECT_NE(std::string(row.meaning), "") << row.name;
        EXPECT_EQ(run(i, row.minimum - 1), run(i, row.minimum)) << row.name;
        EXPECT_EQ(run(i, row.maximum + 1), run(i, row.maximum)) << row.name;
    }
}

// Mean absolute alpha error over the unknown pixels of the input trimap.
double MeanUnknownError(const MattingCase& c, const std::vector<std::uint8_t>& trimap,
                        const std::vector<double>& alpha) {
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const std::uint8_t t = trimap[Offset(y, c.trimapStride, x)];
            if (t != 0 && t != 255) {
                sum += std::abs(c.trimap[Offset(y, c.trimapStride, x)] / 255.0 -
                                alpha[Offset(y, c.width, x)]);
                ++n;
            }
        }
    }
    return sum / n;
}

// A linear alpha ramp 200 pixels long between two flat colours, known only in two 8x8 patches
// at its ends: alpha has to be carried across the whole unknown width.
TEST(AlphaMattingTest, CarriesAlphaAcrossAWideUnknownRegion) {
    constexpr int kW = 240;
    constexpr int kH = 48;
    MattingCase c(kW, kH, 2, 1);
    std::vector<double> alpha(static_cast<std::size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const double a = std::clamp((x - 20) / 200.0, 0.0, 1.0);
            alpha[Offset(y, kW, x)] = a;
            c.SetColour(x, y, static_cast<int>(std::lround(30 + a * 170)),
                        static_cast<int>(std::lround(160 - a * 100)),
                        static_cast<int>(std::lround(200 - a * 150)));
            const bool patch = y >= 20 && y < 28 && (x < 8 || x >= kW - 8);
            c.Tri(x, y) = patch ? (x < 8 ? 0 : 255) : 128;
        }
    }
    const std::vector<std::uint8_t> trimap = c.trimap;
    ASSERT_EQ(c.Run(), VELORIN_OK);
    EXPECT_LT(MeanUnknownError(c, trimap, alpha), 0.02);
}

// One pixel of a grey scene: its grey level, trimap value and true alpha.
struct GreyPixel {
    int grey;
    std::uint8_t tri;
    double alpha;
};

// A w x h grey scene drawn by at(x, y), and its true alpha.
template <class At> MattingCase GreyScene(int w, int h, std::vector<double>& alpha, At&& at) {
    MattingCase c(w, h, 1, 2);
    alpha.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const GreyPixel p = at(x, y);
            c.SetColour(x, y, p.grey, p.grey, p.grey);
            c.Tri(x, y) = p.tri;
            alpha[Offset(y, w, x)] = p.alpha;
        }
    }
    return c;
}

// Data terms where a choice by colour alone goes wrong. A pane: dark glass at alpha 0.5 over a
// light background, between a known background band on the left and known foreground on the
// right. Its grey is also the colour of a patch of the band that the rays from the pane never
// reach (a speck of unknown in the band's corner takes it into the working area), so the
// nearest known colour calls the pane background; the rays' pairs of light and dark explain
// it as an exact half mix, and that must decide. Beyond: a light block on a dark background,
// all unknown, the only known foreground a grey stripe along the left edge. No pair explains
// the block, whose colour lies beyond the grey on the line from the dark, and nothing known
// near it is foreground; it is opaque foreground of a colour the known pixels lack (the light
// seeds of a head whose trimap marks only the stem) and must not take the background's alpha.
TEST(AlphaMattingTest, DataTermKeepsWhatThePairsSay) {
    std::vector<double> pane;
    std::vector<double> beyond;
    const std::pair<MattingCase, const std::vector<double>*> cases[] = {
        {GreyScene(160, 100, pane,
                   [](int x, int y) {
                       const bool patch = x >= 8 && x < 20 && y >= 40 && y < 60;
                       const bool speck = x >= 2 && x < 4 && y >= 2 && y < 4;
                       if (x < 40) {
                           return GreyPixel{patch ? 120 : 220,
                                            static_cast<std::uint8_t>(speck ? 128 : 0), 0.0};
                       }
                       return x < 120 ? GreyPixel{120, 128, 0.5} : GreyPixel{20, 255, 1.0};
                   }),
         &pane},
        {GreyScene(160, 100, beyond,
                   [](int x, int y) {
                       const bool block = x >= 65 && x < 115 && y >= 35 && y < 65;
                       const bool zone = x >= 50 && x < 130 && y >= 20 && y < 80;
                       if (x < 10) {
                           return GreyPixel{100, 255, 1.0};
                       }
                       return GreyPixel{block ? 230 : 40, static_cast<std::uint8_t>(zone ? 128 : 0),
                                        block ? 1.0 : 0.0};
                   }),
         &beyond},
    };
    for (const auto& [input, alpha] : cases) {
        MattingCase c = input;
        ASSERT_EQ(c.Run(), VELORIN_OK);
        EXPECT_LT(MeanUnknownError(c, input.trimap, *alpha), 0.05)
            << (alpha == &pane ? "pane" : "beyond");
    }
}

// Pixel (x, y) a mix by `a` of a blue foreground and an olive background, plus `noise`.
void SetNoisyMix(MattingCase& c, int x, int y, double a, int noise) {
    const auto mix = [&](int f, int b) {
        return std::clamp(static_cast<int>(std::lround(a * f + (1 - a) * b)) + noise, 0, 255);
    };
    c.SetColour(x, y, mix(40, 170), mix(90, 150), mix(220, 60));
}

// Painted strokes: four textured discs on a textured background, a short stroke on one disc and
// one on the background, over 95 % of the picture unknown. The discs without a stroke are
// decided by their colours alone. Drawn `scale` times larger for pictures that are matted
// reduced and refined at full size; `thin` draws the foreground stroke one pixel high, thinner
// than the blocks such a picture is reduced by.
MattingCase Strokes(int scale, bool thin, std::vector<double>& alpha) {
    const int w = 200 * scale;
    const int h = 150 * scale;
    const double s = scale;
    MattingCase c(w, h, 0, 0);
    alpha.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double a = 0.0;
            for (const auto& [cx, cy] :
                 {std::pair{50.0, 40.0}, {150.0, 40.0}, {50.0, 110.0}, std::pair{150.0, 110.0}}) {
                a = std::max(a,
                             std::clamp(25.5 * s - std::hypot(x - cx * s, y - cy * s), 0.0, 1.0));
            }
            alpha[Offset(y, w, x)] = a;
            SetNoisyMix(c, x, y, a, static_cast<int>(rng() % 25) - 12);
            const bool fg =
                (thin ? y == 40 * scale : y >= 38 * s && y < 43 * s) && x >= 40 * s && x < 60 * s;
            const bool bg = y >= 72 * s && y < 77 * s && x >= 90 * s && x < 110 * s;
            c.Tri(x, y) = fg ? 255 : (bg ? 0 : 128);
        }
    }
    return c;
}

struct StrokesCase {
    int scale;
    bool thin;
};

class StrokesTest : public ::testing::TestWithParam<StrokesCase> {};

TEST_P(StrokesTest, MattesFromFewStrokes) {
    std::vector<double> alpha;
    MattingCase c = Strokes(GetParam().scale, GetParam().thin, alpha);
    const std::vector<std::uint8_t> trimap = c.trimap;
    ASSERT_EQ(c.Run(), VELORIN_OK);
    EXPECT_LT(MeanUnknownError(c, trimap, alpha), 0.01);
}

// 0.03 MP solved as it stands; 0.75 MP solved reduced, then refined; 6.75 MP solved reduced
// and carried up without refinement.
INSTANTIATE_TEST_SUITE_P(Scales, StrokesTest,
                         ::testing::Values(StrokesCase{1, false}, StrokesCase{5, false},
                                           StrokesCase{5, true}, StrokesCase{15, false},
                                           StrokesCase{15, true}));

// A photograph whose unknown ring spans less than the picture: matted on a reduced copy that
// takes in known pixels around the ring's box, and carried back to the ring's own pixels.
TEST(AlphaMattingTest, UnknownRingInsideAPhotograph) {
    constexpr int kW = 4000;
    constexpr int kH = 2600;
    constexpr double kCx = 2300.0;
    constexpr double kCy = 1300.0;
    MattingCase c(kW, kH, 1, 3);
    std::vector<double> alpha(static_cast<std::size_t>(kW) * kH);
    std::mt19937 rng(11);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const double r = std::hypot(x - kCx, y - kCy);
            // A soft edge 20 pixels wide, within a ring of unknown pixels 160 wide.
            const double a = std::clamp((1030.0 - r) / 20.0 + 0.5, 0.0, 1.0);
            alpha[Offset(y, kW, x)] = a;
            SetNoisyMix(c, x, y, a, static_cast<int>(rng() % 9) - 4);
            c.Tri(x, y) = r < 950.0 ? 255 : (r > 1110.0 ? 0 : 128);
        }
    }
    const std::vector<std::uint8_t> trimap = c.trimap;
    ASSERT_EQ(c.Run(), VELORIN_OK);
    EXPECT_LT(MeanUnknownError(c, trimap, alpha), 0.01);
}

// The mattes of `base` with 1, 2 and 8 threads; with `fullTeams`, the solver's finest level must
// have run on every thread asked for.
std::vector<std::vector<std::uint8_t>> ByThreads(const MattingCase& base, bool fullTeams) {
    std::vector<std::vector<std::uint8_t>> results;
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        MattingCase c = base;
        EXPECT_EQ(c.Run(), VELORIN_OK);
        VelorinLevelStatus finest{};
        EXPECT_GT(VelorinSolverStatus(&finest, 1), 1);
        if (fullTeams) {
            EXPECT_EQ(finest.threads, threads);
        }
        results.push_back(c.trimap);
    }
    omp_set_num_threads(saved);
    return results;
}

// Without the load budget a busy machine cannot shrink the teams, and the wide band is large
// enough that the solver's finest level gives every thread asked for its share: the report
// shows the team that ran, so the comparison cannot pass on one thread alone. The strokes are
// matted reduced, then refined at full size, or carried up by one full-size pass (whose team
// the report shows).
TEST(AlphaMattingTest, SameBitsForAnyThreadCount) {
    ASSERT_EQ(setenv("VELORIN_THREAD_BUDGET", "0", 1), 0);
    std::vector<double> alpha;
    const MattingCase band = WideBandCase(400, 360, alpha);
    const MattingCase strokes = Strokes(5, false, alpha);
    const MattingCase photo = Strokes(15, false, alpha);
    for (const auto& [c, fullTeams] :
         {std::pair{&band, true}, std::pair{&strokes, false}, std::pair{&photo, true}}) {
        const std::vector<std::vector<std::uint8_t>> results = ByThreads(*c, fullTeams);
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(results[0], results[2]);
    }
    unsetenv("VELORIN_THREAD_BUDGET");
}

} // namespace
} // namespace velorin::test
