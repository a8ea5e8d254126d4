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

void ApplyStencil(const Stencil& stencil, const Runs& runs, const Plane<float>& x,
                  Plane<float>& y) {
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
#pragma omp parallel for schedule(dynamic, 16) num_threads(Team(runs.cells))
    for (int row = 0; row < h; ++row) {
        for (const auto& [begin, end] : runs.Row(row)) {
            const std::ptrdiff_t i0 = x.Index(begin, row);
            const std::ptrdiff_t i1 = x.Index(end, row);
            for (std::ptrdiff_t i = i0; i < i1; ++i) {
                float sum = c0[i] * xs[i];
                for (std::size_t k = 0; k < kForwardOffsets; ++k) {
                    sum += cf[k][i] * xs[i + off[k]] + cf[k][i - off[k]] * xs[i - off[k]];
                }
                ys[i] = sum;
            }
        }
    }
}

} // namespace velorin::lib
