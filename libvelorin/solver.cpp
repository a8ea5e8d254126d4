// SPDX-License-Identifier: MIT
#include "libvelorin/solver.h"

#include "libvelorin/laplacian.h"
#include "libvelorin/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace velorin::lib {
namespace {

std::size_t CountUnknown(const Plane<Label>& labels) {
    std::size_t n = 0;
    for (int y = 0; y < labels.Height(); ++y) {
        for (int x = 0; x < labels.Width(); ++x) {
            n += labels(x, y) == kUnknown ? 1U : 0U;
        }
    }
    return n;
}

Level Downsample(const Level& fine, float knownWeight) {
    const int w = (fine.labels.Width() + 1) / 2;
    const int h = (fine.labels.Height() + 1) / 2;
    Level coarse;
    for (auto& plane : coarse.colour) {
        plane.Reset(w, h);
    }
    coarse.labels.Reset(w, h, kBackground);
    coarse.weight.Reset(w, h);
    coarse.target.Reset(w, h);
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int n = 0;
            int fg = 0;
            int bg = 0;
            float colour[3] = {0.0f, 0.0f, 0.0f};
            float weight = 0.0f;
            float target = 0.0f;
            for (int fy = 2 * y; fy < std::min(2 * y + 2, fine.labels.Height()); ++fy) {
                for (int fx = 2 * x; fx < std::min(2 * x + 2, fine.labels.Width()); ++fx) {
                    ++n;
                    for (std::size_t k = 0; k < 3; ++k) {
                        colour[k] += fine.colour[k](fx, fy);
                    }
                    const Label l = fine.labels(fx, fy);
                    if (l == kUnknown) {
                        weight += fine.weight(fx, fy);
                        target += fine.target(fx, fy);
                    } else {
                        fg += l == kForeground ? 1 : 0;
                        bg += l == kBackground ? 1 : 0;
                        weight += knownWeight;
                        target += l == kForeground ? knownWeight : 0.0f;
                    }
                }
            }
            const float inv = 1.0f / static_cast<float>(n);
            for (std::size_t k = 0; k < 3; ++k) {
                coarse.colour[k](x, y) = colour[k] * inv;
            }
            coarse.labels(x, y) = fg == n ? kForeground : (bg == n ? kBackground : kUnknown);
            coarse.weight(x, y) = weight * inv;
            coarse.target(x, y) = target * inv;
        }
    }
    return coarse;
}

// Fixed-order sum of per-row partial sums: the same bits for any number of threads.
double Total(const std::vector<double>& rows) {
    double sum = 0.0;
    for (const double v : rows) {
        sum += v;
    }
    return sum;
}

// Jacobi-preconditioned CG on the unknown pixels; x holds the known values and the start.
void Pcg(const Stencil& a, const Runs& runs, const Plane<float>& b, const Plane<float>& invDiag,
         int iterations, float tolerance, Plane<float>& x) {
    const int w = x.Width();
    const int h = x.Height();
    Plane<float> r(w, h);
    Plane<float> p(w, h);
    Plane<float> q(w, h);
    std::vector<double> rows(static_cast<std::size_t>(h));
    const auto forRuns = [&](auto&& body) {
#pragma omp parallel for schedule(dynamic, 16) num_threads(Team(runs.cells))
        for (int row = 0; row < h; ++row) {
            double partial = 0.0;
            for (const auto& [begin, end] : runs.Row(row)) {
                for (std::ptrdiff_t i = x.Index(begin, row); i < x.Index(end, row); ++i) {
                    partial += body(static_cast<std::size_t>(i));
                }
            }
            rows[static_cast<std::size_t>(row)] = partial;
        }
        return Total(rows);
    };
    float* xs = x.Data();
    float* rs = r.Data();
    float* ps = p.Data();
    float* qs = q.Data();
    const float* bs = b.Data();
    const float* ds = invDiag.Data();

    ApplyStencil(a, runs, x, q);
    double rz = forRuns([&](std::size_t i) {
        rs[i] = bs[i] - qs[i];
        ps[i] = ds[i] * rs[i];
        return static_cast<double>(rs[i]) * ps[i];
    });
    const double stop = rz * static_cast<double>(tolerance) * static_cast<double>(tolerance);
    for (int it = 0; it < iterations && rz > stop && rz > 0.0; ++it) {
        ApplyStencil(a, runs, p, q);
        const double pq =
            forRuns([&](std::size_t i) { return static_cast<double>(ps[i]) * qs[i]; });
        if (!(pq > 0.0)) {
            break;
        }
        const auto step = static_cast<float>(rz / pq);
        const double rzNext = forRuns([&](std::size_t i) {
            xs[i] += step * ps[i];
            rs[i] -= step * qs[i];
            return static_cast<double>(rs[i]) * ds[i] * rs[i];
        });
        const auto beta = static_cast<float>(rzNext / rz);
        rz = rzNext;
        forRuns([&](std::size_t i) {
            ps[i] = ds[i] * rs[i] + beta * ps[i];
            return 0.0;
        });
    }
}

void SolveLevel(const Level& level, const SolverSettings& settings, int iterations, float tolerance,
                Plane<float>& x) {
    Stencil a;
    BuildLaplacian(level.colour, level.labels, settings.epsilon, a);
    const Runs runs = Runs::Of(level.labels);
    const int w = x.Width();
    const int h = x.Height();
    Plane<float> invDiag(w, h);
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        for (int xx = 0; xx < w; ++xx) {
            if (level.labels(xx, y) == kUnknown) {
                a.centre(xx, y) += level.weight(xx, y);
                invDiag(xx, y) = 1.0f / a.centre(xx, y);
            }
        }
    }
    Pcg(a, runs, level.target, invDiag, iterations, tolerance, x);
}

// Bilinear upsampling of the coarse alpha onto the unknown pixels of the finer level.
void Upsample(const Plane<float>& coarse, const Plane<Label>& labels, Plane<float>& fine) {
    const int w = labels.Width();
    const int h = labels.Height();
    const int cw = coarse.Width();
    const int ch = coarse.Height();
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        const float sy =
            std::clamp((static_cast<float>(y) - 0.5f) * 0.5f, 0.0f, static_cast<float>(ch - 1));
        const int y0 = static_cast<int>(sy);
        const int y1 = std::min(y0 + 1, ch - 1);
        const float ty = sy - static_cast<float>(y0);
        for (int x = 0; x < w; ++x) {
            const Label l = labels(x, y);
            if (l != kUnknown) {
                fine(x, y) = l == kForeground ? 1.0f : 0.0f;
                continue;
            }
            const float sx =
                std::clamp((static_cast<float>(x) - 0.5f) * 0.5f, 0.0f, static_cast<float>(cw - 1));
            const int x0 = static_cast<int>(sx);
            const int x1 = std::min(x0 + 1, cw - 1);
            const float tx = sx - static_cast<float>(x0);
            const float top = coarse(x0, y0) + tx * (coarse(x1, y0) - coarse(x0, y0));
            const float bottom = coarse(x0, y1) + tx * (coarse(x1, y1) - coarse(x0, y1));
            fine(x, y) = top + ty * (bottom - top);
        }
    }
}

Plane<float> Start(const Level& level) {
    const int w = level.labels.Width();
    const int h = level.labels.Height();
    Plane<float> x(w, h);
    for (int y = 0; y < h; ++y) {
        for (int xx = 0; xx < w; ++xx) {
            const Label l = level.labels(xx, y);
            x(xx, y) = l == kUnknown ? level.target(xx, y) / level.weight(xx, y)
                                     : (l == kForeground ? 1.0f : 0.0f);
        }
    }
    return x;
}

} // namespace

Plane<float> SolveMatte(Level fine, const SolverSettings& settings) {
    std::vector<Level> levels;
    levels.push_back(std::move(fine));
    std::size_t unknown = CountUnknown(levels.back().labels);
    while (static_cast<int>(levels.size()) < settings.maxLevels &&
           unknown / 4 >= static_cast<std::size_t>(settings.minCoarseUnknowns) &&
           std::min(levels.back().labels.Width(), levels.back().labels.Height()) >= 32) {
        levels.push_back(Downsample(levels.back(), settings.knownWeight));
        unknown = CountUnknown(levels.back().labels);
    }
    Plane<float> x = Start(levels.back());
    SolveLevel(levels.back(), settings, settings.coarseIterations, settings.coarseTolerance, x);
    for (std::size_t l = levels.size() - 1; l > 0; --l) {
        levels[l] = Level{};
        const Level& next = levels[l - 1];
        Plane<float> finer(next.labels.Width(), next.labels.Height());
        Upsample(x, next.labels, finer);
        x = std::move(finer);
        SolveLevel(next, settings, settings.fineIterations, settings.fineTolerance, x);
    }
    return x;
}

} // namespace velorin::lib
