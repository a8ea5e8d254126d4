// SPDX-License-Identifier: MIT
// The solver's stages against references written from their definitions: the pyramid's
// levels, the guided upsampling (a naive 3x3 solve per window) and the freeze.
#include "libvelorin/freeze.h"
#include "libvelorin/pyramid.h"
#include "libvelorin/upsample.h"
#include "tests/libvelorin/stage_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::test {
namespace {

using lib::kBackground;
using lib::kForeground;
using lib::kUnknown;
using lib::Label;
using lib::Level;
using lib::Plane;

// These tests compare three solver stages, the halving of a level, the freeze and the guided
// upsampling, with slow versions written out plainly, on small random planes with fixed seeds.
// Each test builds its input, runs the library's stage and the plain version on the same data, and
// compares pixel by pixel. Halving and freezing must agree exactly, while the upsampling may
// differ by rounding, since its reference works in double. The reference freeze changes its planes
// in place, as the library's does, so its input is copied before either runs. The upsampling
// reference fits and averages when constructed and is only read afterwards.
struct Size {
    int width;
    int height;
};

// Odd and even sides, and a side of one pixel.
constexpr std::array<Size, 4> kSizes = {{{8, 6}, {7, 5}, {1, 4}, {9, 1}}};

TEST(PyramidTest, EachCoarsePixelIsItsBlocksMeanKnownOnlyWhereTheBlockIsAlike) {
    constexpr float kKnownWeight = 0.1f;
    for (const Size size : kSizes) {
        for (const double unknown : {0.0, 0.3, 0.9}) {
            SCOPED_TRACE(testing::Message()
                         << size.width << "x" << size.height << " unknown " << unknown);
            const Level fine = RandomLevel(size.width, size.height, unknown, 0.0f, 1.0f, 7);
            const Level coarse = lib::Downsample(fine, kKnownWeight);
            // Rounded up, so an odd last column or row still gets a coarse pixel: 7x5 becomes 4x3
            // and 9x1 becomes 5x1.
            const int w = (size.width + 1) / 2;
            const int h = (size.height + 1) / 2;
            ASSERT_EQ(coarse.labels.Width(), w);
            ASSERT_EQ(coarse.labels.Height(), h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    float colour[3] = {};
                    float weight = 0.0f;
                    float target = 0.0f;
                    int n = 0;
                    int fg = 0;
                    int bg = 0;
                    // Blocks are cut off at the border. At width 7 the coarse column 3 covers only
                    // fine column 6, so n is 4 inside, 2 on a cut side and 1 in a cut corner.
                    for (int fy = 2 * y; fy < std::min(2 * y + 2, size.height); ++fy) {
                        for (int fx = 2 * x; fx < std::min(2 * x + 2, size.width); ++fx) {
                            ++n;
                            for (std::size_t k = 0; k < 3; ++k) {
                                colour[k] += fine.colour[k](fx, fy);
                            }
                            const Label l = fine.labels(fx, fy);
                            fg += l == kForeground ? 1 : 0;
                            bg += l == kBackground ? 1 : 0;
                            // A known pixel enters with the fixed weight instead of whatever its
                            // own weight plane holds, and its target is that weight times its
                            // alpha of 1 or 0. Two foreground pixels, one background and one
                            // unknown of weight 0.5 and target 0.2 give a weight of 0.8 / 4 = 0.2
                            // and a target of 0.4 / 4 = 0.1.
                            weight += l == kUnknown ? fine.weight(fx, fy) : kKnownWeight;
                            target += l == kUnknown ? fine.target(fx, fy)
                                                    : (l == kForeground ? kKnownWeight : 0.0f);
                        }
                    }
                    const auto nf = static_cast<float>(n);
                    for (std::size_t k = 0; k < 3; ++k) {
                        // Exact equality on floats: dividing by 1, 2 or 4 adds no rounding, but
                        // another order of summation can change the last bit and fail here.
                        EXPECT_EQ(coarse.colour[k](x, y), colour[k] / nf) << x << "," << y;
                    }
                    // Known pixels that disagree also make the coarse pixel unknown: three
                    // foreground and one background give fg = 3 and bg = 1, neither equal to n =
                    // 4.
                    EXPECT_EQ(coarse.labels(x, y),
                              fg == n ? kForeground : (bg == n ? kBackground : kUnknown));
                    EXPECT_EQ(coarse.weight(x, y), weight / nf) << x << "," << y;
                    EXPECT_EQ(coarse.target(x, y), target / nf) << x << "," << y;
                }
            }
        }
    }
}

// The freeze by its definition: an unknown pixel is fixed when it and its 8 neighbours
// (clamped at the edges) all lie on one side, known neighbours on their own.
void ReferenceFreeze(float margin, Plane<Label>& labels, Plane<float>& alpha) {
    const int w = labels.Width();
    const int h = labels.Height();
    // Gives 1 for the foreground side, 2 for the background side and 0 for undecided. A position
    // beyond the border reads the nearest edge pixel, and a known label decides alone, whatever
    // alpha holds there.
    const auto side = [&](int x, int y) {
        const Label l = labels(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
        const float a = alpha(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
        if (l != kUnknown) {
            return l == kForeground ? 1 : 2;
        }
        // Both limits count as decided: with a margin of 0.03, an alpha of 0.03 is background and
        // 0.031 is undecided.
        return a >= 1.0f - margin ? 1 : (a <= margin ? 2 : 0);
    };
    // Written to copies, so each decision reads the planes as they came in. A frozen pixel keeps
    // the side it had, so the order of the scan has no effect on the result.
    Plane<Label> out = labels;
    Plane<float> outAlpha = alpha;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int s = side(x, y);
            // Known pixels are skipped with their alpha untouched, even where it differs from
            // their label.
            if (labels(x, y) != kUnknown || s == 0) {
                continue;
            }
            bool same = true;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // s is 1 or 2 here, so an undecided neighbour, with side 0, prevents the
                    // freeze just as one of the other side does.
                    same = same && side(x + dx, y + dy) == s;
                }
            }
            if (same) {
                out(x, y) = s == 1 ? kForeground : kBackground;
                // Freezing also snaps alpha to the exact end, so 0.995 becomes 1 and 0.002 becomes
                // 0.
                outAlpha(x, y) = s == 1 ? 1.0f : 0.0f;
            }
        }
    }
    labels = out;
    alpha = outAlpha;
}

TEST(FreezeTest, FixesExactlyThePixelsWhoseWholeNeighbourhoodIsDecided) {
    constexpr float kMargin = 0.03f;
    // Patches of 3x3 near one end, speckled with undecided pixels and pixels just inside and
    // just outside the margin, so that the neighbours decide.
    const std::array<float, 6> values = {0.01f, 0.99f, 0.5f, kMargin, 1.0f - kMargin, 0.031f};
    // The last two sizes are one pixel wide or high, so every pixel there has neighbours that come
    // from clamping.
    for (const Size size : {Size{12, 9}, Size{1, 5}, Size{4, 1}}) {
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> pick(0, 5);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        Plane<Label> labels(size.width, size.height);
        Plane<float> alpha(size.width, size.height);
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                // A checkerboard of 3x3 patches: (4, 1) gives 1 + 0, which is odd, so it lies in a
                // low patch. Inside the image only a patch's centre has all its neighbours in the
                // same patch; elsewhere in it the opposite side is met, unless the border clamps
                // the neighbours back.
                const bool patchHigh = ((x / 3) + (y / 3)) % 2 == 0;
                // One draw decides both alpha and label, over ranges that do not overlap: a pixel
                // with a speckled alpha (u below 0.15) is always unknown, and known pixels keep
                // their patch's alpha.
                const double u = unit(rng);
                float a = patchHigh ? 0.995f : 0.002f;
                if (u < 0.15) {
                    a = values[static_cast<std::size_t>(pick(rng))];
                }
                alpha(x, y) = a;
                // Between 0.85 and 0.9 the label is foreground even in a low patch, where alpha
                // stays 0.002. This checks that the label overrides alpha and that such a pixel
                // blocks its low neighbours.
                labels(x, y) = u > 0.9 ? (patchHigh ? kForeground : kBackground)
                                       : (u > 0.85 ? kForeground : kUnknown);
            }
        }
        // Taken before the library runs, because both freezes overwrite their arguments.
        Plane<Label> expectLabels = labels;
        Plane<float> expectAlpha = alpha;
        ReferenceFreeze(kMargin, expectLabels, expectAlpha);
        lib::Freeze(kMargin, labels, alpha);
        int frozen = 0;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                EXPECT_EQ(labels(x, y), expectLabels(x, y)) << x << "," << y;
                EXPECT_EQ(alpha(x, y), expectAlpha(x, y)) << x << "," << y;
                frozen += labels(x, y) != kUnknown && expectLabels(x, y) == labels(x, y) ? 1 : 0;
            }
        }
        EXPECT_GT(frozen, 0);
    }
}

// The guided upsampling by its definition, in double: in each 3x3 window of the coarse level
// (clamped to it) alpha ~ a . colour + b by least squares with eps on the covariance's
// diagonal; each coarse pixel averages the fits of the windows over it; a finer pixel takes
// them interpolated bilinearly and applies them to its own colour, clamped to [0, 1].
class ReferenceFits {
public:
    ReferenceFits(const Level& coarse, const Plane<float>& alpha, double epsilon, int factor)
        : m_W(alpha.Width()), m_H(alpha.Height()), m_Factor(factor) {
        // Every window is fitted before any averaging, because a pixel's mean also reads the
        // windows to its right and below. Cells and At need m_W and m_H, which the initialiser
        // list has set by now.
        std::vector<std::array<double, 4>> fit(Cells());
        for (int y = 0; y < m_H; ++y) {
            for (int x = 0; x < m_W; ++x) {
                fit[At(x, y)] = Window(coarse, alpha, epsilon, x, y);
            }
        }
        m_Mean.resize(Cells());
        for (int y = 0; y < m_H; ++y) {
            for (int x = 0; x < m_W; ++x) {
                std::array<double, 4> sum{};
                int n = 0;
                // Only windows centred inside the level count, so the divisor n varies: 9 inside,
                // 6 at a side and 4 in a corner when the level is at least 3x3.
                for (int yy = std::max(0, y - 1); yy <= std::min(m_H - 1, y + 1); ++yy) {
                    for (int xx = std::max(0, x - 1); xx <= std::min(m_W - 1, x + 1); ++xx) {
                        for (std::size_t k = 0; k < 4; ++k) {
                            sum[k] += fit[At(xx, yy)][k];
                        }
                        ++n;
                    }
                }
                for (std::size_t k = 0; k < 4; ++k) {
                    m_Mean[At(x, y)][k] = sum[k] / n;
                }
            }
        }
    }

    double AlphaAt(int x, int y, const double (&c)[3]) const {
        const auto place = [&](int v, int n) {
            // Maps pixel centres between the grids. With factor 2, v = 5 gives 5.5 / 2 - 0.5 =
            // 2.25, so coarse pixels 2 and 3 are blended with t = 0.25. v = 0 gives -0.25 and is
            // clamped to 0; at the far end both indices are n - 1 and t is 0.
            const double s = std::clamp((v + 0.5) / m_Factor - 0.5, 0.0, n - 1.0);
            const int v0 = static_cast<int>(s);
            return std::array<double, 3>{static_cast<double>(v0),
                                         static_cast<double>(std::min(v0 + 1, n - 1)), s - v0};
        };
        const auto [x0, x1, tx] = place(x, m_W);
        const auto [y0, y1, ty] = place(y, m_H);
        double alpha = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto m = [&](double xx, double yy) {
                return m_Mean[At(static_cast<int>(xx), static_cast<int>(yy))][k];
            };
            const double top = m(x0, y0) + tx * (m(x1, y0) - m(x0, y0));
            const double bottom = m(x0, y1) + tx * (m(x1, y1) - m(x0, y1));
            // The coefficients are interpolated, not finished alphas, so the finer pixel's own
            // colour shapes the result. Entry 3 is the offset b and is taken with factor 1.
            alpha += (top + ty * (bottom - top)) * (k < 3 ? c[k] : 1.0);
        }
        return std::clamp(alpha, 0.0, 1.0);
    }

private:
    std::size_t Cells() const {
        return static_cast<std::size_t>(m_W) * static_cast<std::size_t>(m_H);
    }

    std::size_t At(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_W) +
               static_cast<std::size_t>(x);
    }

    // a (3) and b of the window centred on (x, y), by Gaussian elimination of the 3x3 system.
    std::array<double, 4> Window(const Level& coarse, const Plane<float>& alpha, double epsilon,
                                 int x, int y) const {
        double n = 0.0;
        std::array<double, 3> mc{};
        double ma = 0.0;
        std::array<std::array<double, 3>, 3> cc{};
        std::array<double, 3> ca{};
        for (int yy = std::max(0, y - 1); yy <= std::min(m_H - 1, y + 1); ++yy) {
            for (int xx = std::max(0, x - 1); xx <= std::min(m_W - 1, x + 1); ++xx) {
                // Clamped before it enters the sums, so an input alpha outside [0, 1] cannot tilt
                // the fit.
                const double a = std::clamp(static_cast<double>(alpha(xx, yy)), 0.0, 1.0);
                n += 1.0;
                ma += a;
                for (std::size_t i = 0; i < 3; ++i) {
                    const double ci = coarse.colour[i](xx, yy);
                    mc[i] += ci;
                    ca[i] += ci * a;
                    for (std::size_t j = 0; j < 3; ++j) {
                        cc[i][j] += ci * coarse.colour[j](xx, yy);
                    }
                }
            }
        }
        ma /= n;
        std::array<std::array<double, 4>, 3> m{};
        for (std::size_t i = 0; i < 3; ++i) {
            mc[i] /= n;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j) {
                // Covariance as the mean of products less the product of means. Epsilon keeps the
                // matrix positive definite: in a window of one flat colour the covariance and
                // right side vanish, leaving a = 0 and b the mean alpha.
                m[i][j] = cc[i][j] / n - mc[i] * mc[j] + (i == j ? epsilon : 0.0);
            }
            m[i][3] = ca[i] / n - mc[i] * ma;
        }
        // Column 3 carries the right side along. No rows are swapped, since the pivots of a
        // symmetric positive definite matrix stay positive.
        for (std::size_t p = 0; p < 3; ++p) {
            for (std::size_t r = p + 1; r < 3; ++r) {
                // The factor is taken before the inner loop, whose first step clears m[r][p].
                const double f = m[r][p] / m[p][p];
                for (std::size_t c = p; c < 4; ++c) {
                    m[r][c] -= f * m[p][c];
                }
            }
        }
        std::array<double, 4> out{};
        // Back substitution from the last unknown. The decrement sits in the test because p is
        // unsigned and could never become negative.
        for (std::size_t p = 3; p-- > 0;) {
            double v = m[p][3];
            for (std::size_t c = p + 1; c < 3; ++c) {
                v -= m[p][c] * out[c];
            }
            out[p] = v / m[p][p];
        }
        // This offset makes the fit pass through the window's mean colour and mean alpha.
        out[3] = ma - out[0] * mc[0] - out[1] * mc[1] - out[2] * mc[2];
        return out;
    }

    int m_W;
    int m_H;
    int m_Factor;
    // For each coarse pixel, row by row, the averaged a in entries 0 to 2 and b in entry 3.
    std::vector<std::array<double, 4>> m_Mean;
};

// The test unpacks the members by position, so their order must match its structured binding and
// the case list.
struct UpsampleCase {
    int width; // of the finer level
    int height;
    int factor;
    float epsilon;
};

class UpsampleTest : public testing::TestWithParam<UpsampleCase> {};

TEST_P(UpsampleTest, FollowsANaiveSolvePerWindow) {
    const auto [fw, fh, factor, epsilon] = GetParam();
    // Colours of little spread, where the regulariser matters, and an alpha that follows one
    // of them with noise.
    Level fine = RandomLevel(fw, fh, 0.08, 0.4f, 0.08f, 11);
    // Rounded up so that a partial block gets a coarse pixel: width 50 with factor 3 gives 52 / 3
    // = 17, and the last block is two pixels wide.
    const int cw = (fw + factor - 1) / factor;
    const int ch = (fh + factor - 1) / factor;
    Level coarse;
    for (auto& plane : coarse.colour) {
        plane.Reset(cw, ch);
    }
    coarse.labels.Reset(cw, ch, kBackground);
    Plane<float> alpha(cw, ch);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            // Each coarse pixel the mean of its block, unknown where any of it is.
            float sum[3] = {};
            int n = 0;
            bool anyUnknown = false;
            for (int fy = y * factor; fy < std::min(fh, (y + 1) * factor); ++fy) {
                for (int fx = x * factor; fx < std::min(fw, (x + 1) * factor); ++fx) {
                    for (std::size_t k = 0; k < 3; ++k) {
                        sum[k] += fine.colour[k](fx, fy);
                    }
                    anyUnknown = anyUnknown || fine.labels(fx, fy) == kUnknown;
                    ++n;
                }
            }
            for (std::size_t k = 0; k < 3; ++k) {
                coarse.colour[k](x, y) = sum[k] / static_cast<float>(n);
            }
            // The reference never reads the coarse labels; they are here for the library alone. A
            // block without unknown pixels is labelled background even if it holds foreground.
            coarse.labels(x, y) = anyUnknown ? kUnknown : kBackground;
            // A little outside [0, 1] at times: the fits take alpha clamped.
            alpha(x, y) = (coarse.colour[1](x, y) - 0.4f) * 12.0f + noise(rng);
        }
    }
    const ReferenceFits reference(coarse, alpha, epsilon, factor);
    Plane<float> out(fw, fh);
    lib::GuidedUpsample(coarse, alpha, fine, epsilon, factor, out);
    const lib::AlphaFits fits(coarse, alpha, epsilon, factor);
    int unknown = 0;
    for (int y = 0; y < fh; ++y) {
        const lib::AlphaFits::Row row = fits.RowAt(y);
        for (int x = 0; x < fw; ++x) {
            const Label l = fine.labels(x, y);
            if (l != kUnknown) {
                // Known pixels must come out as exactly 1 or 0, with no fit applied.
                EXPECT_EQ(out(x, y), l == kForeground ? 1.0f : 0.0f);
                continue;
            }
            ++unknown;
            const float cf[3] = {fine.colour[0](x, y), fine.colour[1](x, y), fine.colour[2](x, y)};
            const double cd[3] = {cf[0], cf[1], cf[2]};
            const double expected = reference.AlphaAt(x, y, cd);
            // The slack covers the distance between the library's float results and the double
            // reference.
            EXPECT_NEAR(out(x, y), expected, 2e-4) << x << "," << y;
            // Evaluating the fits pixel by pixel must give exactly the value of the whole-plane
            // call, so the two paths cannot drift apart.
            EXPECT_EQ(fits.At(row, x, cf), out(x, y)) << x << "," << y;
        }
    }
    // Without unknown pixels the comparisons with the reference would never run and the test would
    // pass for nothing.
    EXPECT_GT(unknown, 0);
}

// Sides that divide evenly, sides that leave a partial last block (41 and 29 with factor 2, 50 and
// 37 with factor 3), and a regulariser a hundred times larger.
INSTANTIATE_TEST_SUITE_P(Levels, UpsampleTest,
                         testing::Values(UpsampleCase{40, 30, 2, 1e-5f},
                                         UpsampleCase{41, 29, 2, 1e-5f},
                                         UpsampleCase{50, 37, 3, 1e-5f},
                                         UpsampleCase{40, 30, 2, 1e-3f}));

} // namespace
} // namespace velorin::test
