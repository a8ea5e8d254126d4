// SPDX-License-Identifier: MIT
// The solver's parts against worked-out references: the matting Laplacian's coefficients, the
// conjugate-gradient solve of a small system, and the pyramid on a case that needs all of it.
#include "libvelorin/laplacian.h"
#include "libvelorin/solver.h"
#include "tests/libvelorin/wide_band_case.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::test {
namespace {

using lib::CompactStencil;
using lib::Label;
using lib::Plane;

// The Laplacian builder, the single-level solve and the whole pyramid are checked here, from the
// smallest part to the largest. ReferenceL serves twice: it is the expected value of each stencil
// coefficient, and it fills the dense matrix whose direct solution the iterative solve must match.
// RandomPlanes feeds both tests from fixed seeds, and Coefficient finds single entries in the
// stencil's block layout. The last test goes through the public call instead and reads the
// solver's status after the run. The builder and ReferenceL must use this same epsilon, or their
// coefficients would differ.
constexpr double kEpsilon = 1e-6;

struct Planes {
    std::array<Plane<float>, 3> colour;
    Plane<Label> labels;
};

// Random colours; each pixel unknown with the given chance, else foreground or background.
Planes RandomPlanes(int w, int h, double unknownShare, unsigned seed) {
    // The sequence depends on the seed and the order of draws, three colours and then the label
    // for each pixel, so reordering them changes every test picture.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Planes p;
    for (auto& plane : p.colour) {
        plane.Reset(w, h);
    }
    p.labels.Reset(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (auto& plane : p.colour) {
                plane(x, y) = unit(rng);
            }
            const float u = unit(rng);
            // The rest of the range is split evenly: with a share of 0.7, u below 0.7 is unknown,
            // below 0.85 foreground, and above that background.
            p.labels(x, y) = u < unknownShare ? lib::kUnknown
                                              : (u < (1 + unknownShare) / 2 ? lib::kForeground
                                                                            : lib::kBackground);
        }
    }
    return p;
}

// L(i, j) of the closed-form matting Laplacian with 3x3 windows, straight from its definition:
// the sum over the windows holding both pixels of delta_ij - (1 + (I_i - mu)^T (Sigma +
// eps / 9)^-1 (I_j - mu)) / 9, in double.
double ReferenceL(const Planes& p, int xi, int yi, int xj, int yj) {
    const int w = p.labels.Width();
    const int h = p.labels.Height();
    double sum = 0.0;
    // A window counts only if it lies wholly inside the image and its centre is within one pixel
    // of both points. Columns 4 and 6 share the single centre column 5; points more than two apart
    // leave the loop empty and the sum 0.
    for (int cy = std::max(1, std::max(yi, yj) - 1); cy <= std::min(h - 2, std::min(yi, yj) + 1);
         ++cy) {
        for (int cx = std::max(1, std::max(xi, xj) - 1);
             cx <= std::min(w - 2, std::min(xi, xj) + 1); ++cx) {
            double mu[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                for (int v = -1; v <= 1; ++v) {
                    for (int u = -1; u <= 1; ++u) {
                        mu[k] += p.colour[static_cast<std::size_t>(k)](cx + u, cy + v) / 9.0;
                    }
                }
            }
            double s[3][3] = {};
            for (int v = -1; v <= 1; ++v) {
                for (int u = -1; u <= 1; ++u) {
                    for (int a = 0; a < 3; ++a) {
                        for (int b = 0; b < 3; ++b) {
                            s[a][b] +=
                                (p.colour[static_cast<std::size_t>(a)](cx + u, cy + v) - mu[a]) *
                                (p.colour[static_cast<std::size_t>(b)](cx + u, cy + v) - mu[b]) /
                                9.0;
                        }
                    }
                }
            }
            for (int a = 0; a < 3; ++a) {
                // Keeps the covariance invertible where the window has a single colour.
                s[a][a] += kEpsilon / 9.0;
            }
            // Inverse by cofactors.
            const double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                               s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                               s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
            double inv[3][3];
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    // Taking the indices cyclically gives each cofactor its sign without a
                    // separate factor: a = 0, b = 1 yields (s21 s02 - s22 s01) / det. Rows follow
                    // b and columns a, which is the transpose that the inverse needs.
                    const int r0 = (b + 1) % 3;
                    const int r1 = (b + 2) % 3;
                    const int c0 = (a + 1) % 3;
                    const int c1 = (a + 2) % 3;
                    inv[a][b] = (s[r0][c0] * s[r1][c1] - s[r0][c1] * s[r1][c0]) / det;
                }
            }
            double di[3];
            double dj[3];
            for (int k = 0; k < 3; ++k) {
                di[k] = p.colour[static_cast<std::size_t>(k)](xi, yi) - mu[k];
                dj[k] = p.colour[static_cast<std::size_t>(k)](xj, yj) - mu[k];
            }
            double q = 0.0;
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    q += di[a] * inv[a][b] * dj[b];
                }
            }
            // If a pixel's colour equals the window's mean, q is 0, so the window adds 8/9 to the
            // diagonal and -1/9 for each other pixel.
            sum += (xi == xj && yi == yj ? 1.0 : 0.0) - (1.0 + q) / 9.0;
        }
    }
    return sum;
}

// The stencil's coefficient of unknown pixel (x, y) for its neighbour (x + dx, y + dy).
float Coefficient(const CompactStencil& c, const Plane<Label>& labels, int x, int y, int dx,
                  int dy) {
    // Positions and block starts are compared in the label plane's own index, so the subtraction
    // below gives the pixel's lane directly.
    const std::ptrdiff_t at = labels.Index(x, y);
    const auto row = static_cast<std::size_t>(y);
    constexpr auto kLanes = static_cast<std::ptrdiff_t>(CompactStencil::kLanes);
    // The blocks of row y are the half-open range from rowBegin[y] to rowBegin[y + 1], which is
    // why the entry after the last row is needed too.
    for (std::size_t b = c.rowBegin[row]; b < c.rowBegin[row + 1]; ++b) {
        // Signed on purpose: a block that starts to the right of the pixel gives a negative lane
        // and is passed over.
        const std::ptrdiff_t lane = at - c.block[b];
        if (lane >= 0 && lane < kLanes) {
            // Numbers the 5x5 neighbours row by row from 0 to 24: the pixel itself is 12, and dx =
            // 1, dy = -1 gives 1 * 5 + 2 + 1 = 8.
            const int k = (2 + dy) * 5 + 2 + dx;
            // Within a block all lanes of one neighbour lie together, so k steps by kLanes and the
            // lane is added last.
            return c.coefficients[c.first + b * CompactStencil::kBlockFloats +
                                  static_cast<std::size_t>(k * kLanes + lane)];
        }
    }
    // Records the failure without ending the test; the zero only lets the caller go on.
    ADD_FAILURE() << "no slot for " << x << "," << y;
    return 0.0f;
}

struct LaplacianCase {
    const char* name;
    int width;
    int height;
    double unknownShare;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case's name
// instead of its bytes.
void PrintTo(const LaplacianCase& c, std::ostream* os) {
    *os << c.name;
}

class LaplacianTest : public testing::TestWithParam<LaplacianCase> {};

// Every row of an unknown pixel: the definition's coefficients (zero beyond the image), summing
// to zero, and the same as the neighbour's row holds for it.
TEST_P(LaplacianTest, RowsMatchTheDefinitionSumToZeroAndAreSymmetric) {
    const LaplacianCase& t = GetParam();
    const Planes p = RandomPlanes(t.width, t.height, t.unknownShare, 5);
    const CompactStencil c = lib::BuildCompactLaplacian(p.colour, p.labels, kEpsilon);
    int rows = 0;
    for (int y = 0; y < t.height; ++y) {
        for (int x = 0; x < t.width; ++x) {
            // Known pixels are fixed, so only the rows of unknown ones are compared.
            if (p.labels(x, y) != lib::kUnknown) {
                continue;
            }
            ++rows;
            double sum = 0.0;
            // The sum of magnitudes gives the scale for the zero-sum check, since float rounding
            // grows with the size of the coefficients.
            double size = 0.0;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const float v = Coefficient(c, p.labels, x, y, dx, dy);
                    sum += v;
                    size += std::abs(v);
                    const int xj = x + dx;
                    const int yj = y + dy;
                    const bool inside = xj >= 0 && yj >= 0 && xj < t.width && yj < t.height;
                    const double want = inside ? ReferenceL(p, x, y, xj, yj) : 0.0;
                    // Absolute for small values and relative for large ones: an expected 0 allows
                    // 1e-4, an expected 3 allows 4e-4.
                    ASSERT_NEAR(v, want, 1e-4 * (1.0 + std::abs(want)))
                        << x << "," << y << " to " << dx << "," << dy;
                    if (inside && p.labels(xj, yj) == lib::kUnknown) {
                        // Equal to the last bit, not just close: seen from the neighbour the
                        // offset is reversed, and conjugate gradients rely on a symmetric matrix.
                        ASSERT_EQ(v, Coefficient(c, p.labels, xj, yj, -dx, -dy))
                            << x << "," << y << " to " << dx << "," << dy;
                    }
                }
            }
            EXPECT_LT(std::abs(sum), 1e-5 * size) << x << "," << y;
        }
    }
    // Guards against a picture without unknown pixels, for which the loop would check nothing.
    EXPECT_GT(rows, 0);
}

// With three rows only centres at y = 1 fit a window, so both borders are tested at once. The
// names become part of the test names and must be unique, with only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Planes, LaplacianTest,
                         testing::Values(LaplacianCase{"MixedLabels13x11", 13, 11, 0.7},
                                         LaplacianCase{"AllUnknown9x7", 9, 7, 1.0},
                                         LaplacianCase{"ThreeRows20x3", 20, 3, 0.8}),
                         [](const auto& row) { return std::string(row.param.name); });

// Solves A u = r by Gaussian elimination with partial pivoting, in place.
std::vector<double> SolveDense(std::vector<std::vector<double>> a, std::vector<double> r) {
    // Both arguments are copies, so the elimination leaves the caller's system intact. The matrix
    // must not be singular, because the pivots are divided by without a check.
    const std::size_t n = r.size();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t pivot = k;
        for (std::size_t i = k + 1; i < n; ++i) {
            // Takes the largest entry left in the column, which keeps the factors at most 1 in
            // size and limits rounding errors.
            pivot = std::abs(a[i][k]) > std::abs(a[pivot][k]) ? i : pivot;
        }
        std::swap(a[k], a[pivot]);
        std::swap(r[k], r[pivot]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const double f = a[i][k] / a[k][k];
            for (std::size_t j = k; j < n; ++j) {
                a[i][j] -= f * a[k][j];
            }
            r[i] -= f * r[k];
        }
    }
    std::vector<double> u(n);
    // Unknowns are solved from the last to the first, as each needs the ones after it.
    for (std::size_t k = n; k-- > 0;) {
        double s = r[k];
        for (std::size_t j = k + 1; j < n; ++j) {
            s -= a[k][j] * u[j];
        }
        u[k] = s / a[k][k];
    }
    return u;
}

// One level, no pyramid: the CG solve of (L + diag(weight)) alpha = target on the unknown pixels,
// the known ones fixed, against the same system solved directly.
TEST(SolverTest, SingleLevelSolveMatchesTheDirectSolution) {
    const int w = 12;
    const int h = 9;
    const Planes p = RandomPlanes(w, h, 0.75, 9);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    lib::Level level;
    level.colour = p.colour;
    level.labels = p.labels;
    level.weight.Reset(w, h);
    level.target.Reset(w, h);
    std::vector<std::pair<int, int>> unknown;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (p.labels(x, y) == lib::kUnknown) {
                // At least 0.05 for every unknown pixel. The Laplacian alone is only semidefinite,
                // so positive weights make the system definite and its solution unique.
                level.weight(x, y) = 0.05f + 0.5f * unit(rng);
                // Weight times a random alpha in the unit range, the right side that pulls the
                // pixel towards that alpha.
                level.target(x, y) = level.weight(x, y) * unit(rng);
                unknown.emplace_back(x, y);
            }
        }
    }
    const auto known = [&](int x, int y) { return p.labels(x, y) == lib::kForeground ? 1.0 : 0.0; };
    const std::size_t n = unknown.size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
    std::vector<double> r(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto [xi, yi] = unknown[i];
        r[i] = level.target(xi, yi);
        // Set before the neighbours are visited, because the pixel is among them and its Laplacian
        // diagonal is added on top below.
        a[i][i] = level.weight(xi, yi);
        for (int yj = std::max(0, yi - 2); yj <= std::min(h - 1, yi + 2); ++yj) {
            for (int xj = std::max(0, xi - 2); xj <= std::min(w - 1, xi + 2); ++xj) {
                const double l = ReferenceL(p, xi, yi, xj, yj);
                if (p.labels(xj, yj) != lib::kUnknown) {
                    // A known neighbour is no unknown of the system, so its term moves to the
                    // right side: foreground subtracts l, background nothing.
                    r[i] -= l * known(xj, yj);
                    continue;
                }
                for (std::size_t j = 0; j < n; ++j) {
                    if (unknown[j] == std::pair(xj, yj)) {
                        a[i][j] += l;
                    }
                }
            }
        }
    }
    const std::vector<double> exact = SolveDense(a, r);

    lib::SolverSettings settings;
    // With a single level the first is also the coarsest, so the coarse iteration cap and
    // tolerance govern this solve.
    settings.maxLevels = 1;
    settings.coarseIterations = 2000;
    settings.coarseTolerance = 1e-6f;
    lib::SolveReport report;
    // The level is given away here; the checks below read the labels from p instead.
    const Plane<float> alpha = lib::SolveMatte(std::move(level), settings, &report);
    // Fatal, as the lines below index the first entry.
    ASSERT_EQ(report.size(), 1U);
    EXPECT_EQ(report[0].unknown, n);
    EXPECT_GT(report[0].iterations, 0);
    // The solve may stop for either reason: the residual reached the tolerance or the iterations
    // ran out. The comparison with the direct solution then judges the result.
    EXPECT_TRUE(report[0].residual <= 1e-6 || report[0].iterations == settings.coarseIterations)
        << report[0].residual;
    for (std::size_t i = 0; i < n; ++i) {
        const auto [x, y] = unknown[i];
        EXPECT_NEAR(alpha(x, y), exact[i], 1e-3) << x << "," << y;
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (p.labels(x, y) != lib::kUnknown) {
                // Known pixels must keep exactly 1 or 0, with no tolerance.
                EXPECT_EQ(alpha(x, y), known(x, y)) << x << "," << y;
            }
        }
    }
}

// A wide unknown band over textured layers: the library halves it down to the last level it
// allows, each level half the size of the one above, and the matte still follows the alpha the
// picture was mixed with, so downsampling, upsampling and freezing all did their part.
TEST(PyramidTest, WideBandRunsEveryLevelAndFollowsTheTrueAlpha) {
    std::vector<double> alpha;
    MattingCase c = WideBandCase(640, 600, alpha);
    // Must come before the status query, which describes the last call, and a failed run would
    // leave nothing to compare.
    ASSERT_EQ(c.Run(), VELORIN_OK);
    std::array<VelorinLevelStatus, 8> levels{};
    const int n = VelorinSolverStatus(levels.data(), static_cast<int>(levels.size()));
    // Fatal because n bounds the loop below. The picture must be large enough to reach the default
    // level limit.
    ASSERT_EQ(n, lib::SolverSettings{}.maxLevels);
    for (std::size_t l = 1; l < static_cast<std::size_t>(n); ++l) {
        // Odd sides round up, as in the downsampling: a height of 600 goes to 300, 150, 75 and
        // then 38.
        EXPECT_EQ(levels[l].width, (levels[l - 1].width + 1) / 2) << l;
        EXPECT_EQ(levels[l].height, (levels[l - 1].height + 1) / 2) << l;
        EXPECT_GT(levels[l].unknown, 0) << l;
    }
    double sum = 0.0;
    double worst = 0.0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // After the run Tri gives the matte as 0 to 255, brought back to the unit range to
            // compare with the alpha used for mixing.
            const double err = std::abs(c.Tri(x, y) / 255.0 - alpha[Offset(y, c.width, x)]);
            sum += err;
            worst = std::max(worst, err);
        }
    }
    // The mean covers the whole picture, known areas included, so a local failure could hide in
    // it; the bound on the worst pixel catches that.
    EXPECT_LT(sum / (c.width * c.height), 7.0 / 255.0);
    EXPECT_LT(worst, 0.25);
}

} // namespace
} // namespace velorin::test
