// SPDX-License-Identifier: MIT
#include "libvelorin/laplacian.h"

#include "libvelorin/parallel.h"

#include <algorithm>

namespace velorin::lib {
namespace {

// Window rows handled by one task. Tasks of the same parity touch disjoint pixel rows
// (a window reaches one row beyond its centre rows), so they can run at once, and every
// coefficient receives its window terms in one fixed order.
constexpr int kStripe = 8;

int ForwardIndex(int dx, int dy) {
    return dy == 0 ? dx - 1 : (dy == 1 ? 4 + dx : 9 + dx);
}

void AddWindow(const std::array<Plane<float>, 3>& colour, int cx, int cy, double epsilon,
               Stencil& s) {
    double d[9][3];
    double mean[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < 9; ++a) {
        for (int k = 0; k < 3; ++k) {
            d[a][k] = colour[static_cast<std::size_t>(k)](cx + a % 3 - 1, cy + a / 3 - 1);
            mean[k] += d[a][k];
        }
    }
    for (double& m : mean) {
        m /= 9.0;
    }
    double cov[3][3] = {};
    for (auto& da : d) {
        for (int k = 0; k < 3; ++k) {
            da[k] -= mean[k];
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = i; j < 3; ++j) {
                cov[i][j] += da[i] * da[j];
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = i; j < 3; ++j) {
            cov[i][j] /= 9.0;
        }
        cov[i][i] += epsilon / 9.0;
    }
    // Symmetric 3x3 inverse by cofactors.
    const double a = cov[0][0], b = cov[0][1], c = cov[0][2];
    const double e = cov[1][1], f = cov[1][2], i = cov[2][2];
    const double c00 = e * i - f * f, c01 = c * f - b * i, c02 = b * f - c * e;
    const double c11 = a * i - c * c, c12 = b * c - a * f, c22 = a * e - b * b;
    const double det = a * c00 + b * c01 + c * c02;
    const double inv[3][3] = {{c00 / det, c01 / det, c02 / det},
                              {c01 / det, c11 / det, c12 / det},
                              {c02 / det, c12 / det, c22 / det}};
    double v[9][3];
    for (int p = 0; p < 9; ++p) {
        for (int r = 0; r < 3; ++r) {
            v[p][r] = inv[r][0] * d[p][0] + inv[r][1] * d[p][1] + inv[r][2] * d[p][2];
        }
    }
    for (int p = 0; p < 9; ++p) {
        const int px = cx + p % 3 - 1;
        const int py = cy + p / 3 - 1;
        for (int q = p; q < 9; ++q) {
            const double w =
                (1.0 + v[p][0] * d[q][0] + v[p][1] * d[q][1] + v[p][2] * d[q][2]) / 9.0;
            if (q == p) {
                s.centre(px, py) += static_cast<float>(1.0 - w);
            } else {
                const int dx = q % 3 - p % 3;
                const int dy = q / 3 - p / 3;
                s.forward[static_cast<std::size_t>(ForwardIndex(dx, dy))](px, py) -=
                    static_cast<float>(w);
            }
        }
    }
}

bool TouchesUnknown(const Plane<Label>& labels, int cx, int cy) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (labels(cx + dx, cy + dy) == kUnknown) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

Runs Runs::Of(const Plane<Label>& labels) {
    Runs runs;
    runs.rowBegin.reserve(static_cast<std::size_t>(labels.Height()) + 1);
    for (int y = 0; y < labels.Height(); ++y) {
        runs.rowBegin.push_back(runs.spans.size());
        for (int x = 0; x < labels.Width();) {
            if (labels(x, y) != kUnknown) {
                ++x;
                continue;
            }
            const int begin = x;
            while (x < labels.Width() && labels(x, y) == kUnknown) {
                ++x;
            }
            runs.spans.emplace_back(begin, x);
            runs.cells += static_cast<std::size_t>(x - begin);
        }
    }
    runs.rowBegin.push_back(runs.spans.size());
    return runs;
}

void BuildLaplacian(const std::array<Plane<float>, 3>& colour, const Plane<Label>& labels,
                    double epsilon, Stencil& stencil) {
    const int w = labels.Width();
    const int h = labels.Height();
    stencil.centre.Reset(w, h);
    for (auto& plane : stencil.forward) {
        plane.Reset(w, h);
    }
    if (w < 3 || h < 3) {
        return;
    }
    const int stripes = (h - 2 + kStripe - 1) / kStripe;
    const int team = Team(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 2048);
    for (int parity = 0; parity < 2; ++parity) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
        for (int s = parity; s < stripes; s += 2) {
            const int yEnd = std::min(h - 1, 1 + (s + 1) * kStripe);
            for (int cy = 1 + s * kStripe; cy < yEnd; ++cy) {
                for (int cx = 1; cx < w - 1; ++cx) {
                    if (TouchesUnknown(labels, cx, cy)) {
                        AddWindow(colour, cx, cy, epsilon, stencil);
                    }
                }
            }
        }
    }
}

namespace {

// One run of y = A x; returns the sum of x * y over the run.
inline double ApplyRun(const float* __restrict c0, const std::array<const float*, kForwardOffsets>& cf,
                       const std::array<std::ptrdiff_t, kForwardOffsets>& off,
                       const float* __restrict xs, float* __restrict ys, std::ptrdiff_t i0,
                       std::ptrdiff_t i1) {
    const float* __restrict f0 = cf[0];
    const float* __restrict f1 = cf[1];
    const float* __restrict f2 = cf[2];
    const float* __restrict f3 = cf[3];
    const float* __restrict f4 = cf[4];
    const float* __restrict f5 = cf[5];
    const float* __restrict f6 = cf[6];
    const float* __restrict f7 = cf[7];
    const float* __restrict f8 = cf[8];
    const float* __restrict f9 = cf[9];
    const float* __restrict f10 = cf[10];
    const float* __restrict f11 = cf[11];
    const std::ptrdiff_t o0 = off[0], o1 = off[1], o2 = off[2], o3 = off[3], o4 = off[4],
                         o5 = off[5], o6 = off[6], o7 = off[7], o8 = off[8], o9 = off[9],
                         o10 = off[10], o11 = off[11];
    double dot = 0.0;
#pragma omp simd reduction(+ : dot)
    for (std::ptrdiff_t i = i0; i < i1; ++i) {
        // Two partial sums, forward and backward neighbours, in a fixed order.
        float fwd = c0[i] * xs[i];
        fwd += f0[i] * xs[i + o0];
        fwd += f1[i] * xs[i + o1];
        fwd += f2[i] * xs[i + o2];
        fwd += f3[i] * xs[i + o3];
        fwd += f4[i] * xs[i + o4];
        fwd += f5[i] * xs[i + o5];
        fwd += f6[i] * xs[i + o6];
        fwd += f7[i] * xs[i + o7];
        fwd += f8[i] * xs[i + o8];
        fwd += f9[i] * xs[i + o9];
        fwd += f10[i] * xs[i + o10];
        fwd += f11[i] * xs[i + o11];
        float bwd = f0[i - o0] * xs[i - o0];
        bwd += f1[i - o1] * xs[i - o1];
        bwd += f2[i - o2] * xs[i - o2];
        bwd += f3[i - o3] * xs[i - o3];
        bwd += f4[i - o4] * xs[i - o4];
        bwd += f5[i - o5] * xs[i - o5];
        bwd += f6[i - o6] * xs[i - o6];
        bwd += f7[i - o7] * xs[i - o7];
        bwd += f8[i - o8] * xs[i - o8];
        bwd += f9[i - o9] * xs[i - o9];
        bwd += f10[i - o10] * xs[i - o10];
        bwd += f11[i - o11] * xs[i - o11];
        const float sum = fwd + bwd;
        ys[i] = sum;
        dot += static_cast<double>(xs[i]) * static_cast<double>(sum);
    }
    return dot;
}

} // namespace

double ApplyStencil(const Stencil& stencil, const Runs& runs, const Plane<float>& x,
                    Plane<float>& y, std::vector<double>& rows) {
    const float* xs = x.Data();
    float* ys = y.Data();
    const float* c0 = stencil.centre.Data();
    std::array<const float*, kForwardOffsets> cf{};
    std::array<std::ptrdiff_t, kForwardOffsets> off{};
    for (std::size_t k = 0; k < kForwardOffsets; ++k) {
        cf[k] = stencil.forward[k].Data();
        off[k] = kOffsets[k].second * x.Stride() + kOffsets[k].first;
    }
    const int h = x.Height();
    rows.assign(static_cast<std::size_t>(h), 0.0);
#pragma omp parallel for schedule(static, 16) num_threads(Team(runs.cells))
    for (int row = 0; row < h; ++row) {
        double partial = 0.0;
        for (const auto& [begin, end] : runs.Row(row)) {
            partial += ApplyRun(c0, cf, off, xs, ys, x.Index(begin, row), x.Index(end, row));
        }
        rows[static_cast<std::size_t>(row)] = partial;
    }
    double sum = 0.0;
    for (const double v : rows) {
        sum += v;
    }
    return sum;
}

void ApplyStencil(const Stencil& stencil, const Runs& runs, const Plane<float>& x,
                  Plane<float>& y) {
    std::vector<double> rows;
    ApplyStencil(stencil, runs, x, y, rows);
}

} // namespace velorin::lib
