// SPDX-License-Identifier: MIT
#include "libvelorin/laplacian.h"

#include "libvelorin/parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velorin::lib {

// The kernels walk flat planes and stencil records through raw pointers and precomputed
// offsets, within the planes' borders; the sanitizer run checks those bounds.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
namespace {

// Window rows handled by one task. Tasks of the same parity touch disjoint pixel rows
// (a window reaches one row beyond its centre rows), so they can run at once, and every
// coefficient receives its window terms in one fixed order.
constexpr int kStripe = 8;

int ForwardIndex(int dx, int dy) {
    return dy == 0 ? dx - 1 : (dy == 1 ? 4 + dx : 9 + dx);
}

// Windows handled together: their statistics live in small arrays, one lane per window, so
// that every step is a loop over consecutive windows of one row.
constexpr int kChunk = 64;

// The windows centred on (cx0 + j, cy), 0 <= j < n <= kChunk: for every pair of window cells
// p <= q (p at (px + j, py), q at offset (dx, dy) from it) sink(px, py, dx, dy, w, n) receives
// the pair's affinity w[j] in each window, (1 + (I_p - mu)^T (Sigma + eps/9)^-1 (I_q - mu)) / 9.
template <class Sink>
// NOLINTBEGIN(bugprone-easily-swappable-parameters): a window position and a count
__attribute__((always_inline)) inline void AddWindows(const std::array<Plane<float>, 3>& colour,
                                                      int cx0, int cy, int n, double epsilon,
                                                      Sink&& sink) {
    // NOLINTEND(bugprone-easily-swappable-parameters)
    alignas(64) double d[9][3][kChunk];
    alignas(64) double v[9][3][kChunk];
    alignas(64) double mean[3][kChunk];
    alignas(64) double inv[6][kChunk];
    for (std::size_t k = 0; k < 3; ++k) {
        const Plane<float>& plane = colour[k];
        for (int j = 0; j < n; ++j) {
            mean[k][j] = 0.0;
        }
        for (int p = 0; p < 9; ++p) {
            const float* src = &plane(cx0 + p % 3 - 1, cy + p / 3 - 1);
#pragma omp simd
            for (int j = 0; j < n; ++j) {
                d[p][k][j] = src[j];
                mean[k][j] += src[j];
            }
        }
#pragma omp simd
        for (int j = 0; j < n; ++j) {
            mean[k][j] /= 9.0;
        }
        for (int p = 0; p < 9; ++p) {
#pragma omp simd
            for (int j = 0; j < n; ++j) {
                d[p][k][j] -= mean[k][j];
            }
        }
    }
    const double reg = epsilon / 9.0;
#pragma omp simd
    for (int j = 0; j < n; ++j) {
        double c[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}; // 00 01 02 11 12 22
        for (int p = 0; p < 9; ++p) {
            c[0] += d[p][0][j] * d[p][0][j];
            c[1] += d[p][0][j] * d[p][1][j];
            c[2] += d[p][0][j] * d[p][2][j];
            c[3] += d[p][1][j] * d[p][1][j];
            c[4] += d[p][1][j] * d[p][2][j];
            c[5] += d[p][2][j] * d[p][2][j];
        }
        const double a = c[0] / 9.0 + reg, b = c[1] / 9.0, cc = c[2] / 9.0;
        const double e = c[3] / 9.0 + reg, f = c[4] / 9.0, i = c[5] / 9.0 + reg;
        // Symmetric 3x3 inverse by cofactors.
        const double c00 = e * i - f * f, c01 = cc * f - b * i, c02 = b * f - cc * e;
        const double c11 = a * i - cc * cc, c12 = b * cc - a * f, c22 = a * e - b * b;
        const double det = a * c00 + b * c01 + cc * c02;
        inv[0][j] = c00 / det;
        inv[1][j] = c01 / det;
        inv[2][j] = c02 / det;
        inv[3][j] = c11 / det;
        inv[4][j] = c12 / det;
        inv[5][j] = c22 / det;
    }
    for (int p = 0; p < 9; ++p) {
#pragma omp simd
        for (int j = 0; j < n; ++j) {
            const double d0 = d[p][0][j], d1 = d[p][1][j], d2 = d[p][2][j];
            v[p][0][j] = inv[0][j] * d0 + inv[1][j] * d1 + inv[2][j] * d2;
            v[p][1][j] = inv[1][j] * d0 + inv[3][j] * d1 + inv[4][j] * d2;
            v[p][2][j] = inv[2][j] * d0 + inv[4][j] * d1 + inv[5][j] * d2;
        }
    }
    alignas(64) double wq[kChunk];
    for (int p = 0; p < 9; ++p) {
        for (int q = p; q < 9; ++q) {
#pragma omp simd
            for (int j = 0; j < n; ++j) {
                wq[j] = (1.0 + v[p][0][j] * d[q][0][j] + v[p][1][j] * d[q][1][j] +
                         v[p][2][j] * d[q][2][j]) /
                        9.0;
            }
            sink(cx0 + p % 3 - 1, cy + p / 3 - 1, q % 3 - p % 3, q / 3 - p / 3, wq, n);
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same compiled for 4-lane double registers, where the processor has them: the same
// operations lane by lane, so the same bits.
template <class Sink>
// NOLINTBEGIN(bugprone-easily-swappable-parameters): a window position and a count
__attribute__((target("avx2"))) void AddWindowsWide(const std::array<Plane<float>, 3>& colour,
                                                    int cx0, int cy, int n, double epsilon,
                                                    Sink&& sink) {
    // NOLINTEND(bugprone-easily-swappable-parameters)
    AddWindows(colour, cx0, cy, n, epsilon, sink);
}
#endif

// The windows of row cy that hold at least one unknown pixel.
template <class Sink>
void AddRow(const std::array<Plane<float>, 3>& colour, const Plane<Label>& labels, int cy,
            double epsilon, Sink&& sink) {
    const int w = labels.Width();
    const auto unknownColumn = [&](int x) {
        return labels(x, cy - 1) == kUnknown || labels(x, cy) == kUnknown ||
               labels(x, cy + 1) == kUnknown;
    };
    // A window centred on cx touches an unknown pixel when column cx - 1, cx or cx + 1 holds one.
    bool left = unknownColumn(0);
    bool mid = unknownColumn(1);
    int begin = -1;
    for (int cx = 1; cx < w - 1; ++cx) {
        const bool right = unknownColumn(cx + 1);
        const bool touch = left || mid || right;
        left = mid;
        mid = right;
        if (touch && begin < 0) {
            begin = cx;
        }
        if (begin >= 0 && (!touch || cx == w - 2 || cx + 1 - begin == kChunk)) {
            const int end = touch ? cx + 1 : cx;
#if defined(__x86_64__) && defined(__GNUC__)
            if (__builtin_cpu_supports("avx2")) {
                AddWindowsWide(colour, begin, cy, end - begin, epsilon, sink);
            } else {
                AddWindows(colour, begin, cy, end - begin, epsilon, sink);
            }
#else
            AddWindows(colour, begin, cy, end - begin, epsilon, sink);
#endif
            begin = -1;
        }
    }
}

// Every window row that touches an unknown pixel, in stripes of kStripe rows; stripes of one
// parity run at once.
template <class Sink>
void ForWindows(const std::array<Plane<float>, 3>& colour, const Plane<Label>& labels,
                double epsilon, Sink&& sink) {
    const int w = labels.Width();
    const int h = labels.Height();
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
                AddRow(colour, labels, cy, epsilon, sink);
            }
        }
    }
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
    ForWindows(colour, labels, epsilon,
               [&](int px, int py, int dx, int dy, const double* wq, int n) {
                   if (dx == 0 && dy == 0) {
                       float* dst = &stencil.centre(px, py);
#pragma omp simd
                       for (int j = 0; j < n; ++j) {
                           dst[j] += static_cast<float>(1.0 - wq[j]);
                       }
                   } else {
                       float* dst =
                           &stencil.forward[static_cast<std::size_t>(ForwardIndex(dx, dy))](px, py);
#pragma omp simd
                       for (int j = 0; j < n; ++j) {
                           dst[j] -= static_cast<float>(wq[j]);
                       }
                   }
               });
}

CompactStencil BuildCompactLaplacian(const std::array<Plane<float>, 3>& colour,
                                     const Plane<Label>& labels, const Runs& runs, double epsilon) {
    CompactStencil c;
    const int h = labels.Height();
    c.index.resize(runs.cells);
    c.rowBegin.resize(static_cast<std::size_t>(h) + 1);
    // Record of every cell, -1 outside the unknown pixels (the border included).
    Plane<std::int32_t> record(labels.Width(), h, -1);
    std::size_t n = 0;
    for (int row = 0; row < h; ++row) {
        c.rowBegin[static_cast<std::size_t>(row)] = n;
        for (const auto& [begin, end] : runs.Row(row)) {
            for (int x = begin; x < end; ++x) {
                record(x, row) = static_cast<std::int32_t>(n);
                c.index[n++] = labels.Index(x, row);
            }
        }
    }
    c.rowBegin[static_cast<std::size_t>(h)] = n;
    c.coefficients.assign(runs.cells * 25, 0.0f);
    float* coefficients = c.coefficients.data();
    const std::int32_t* rec = record.Data();
    ForWindows(colour, labels, epsilon,
               // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): cell and offset
               [&](int px, int py, int dx, int dy, const double* wq, int count) {
                   const std::ptrdiff_t i0 = record.Index(px, py);
                   const std::ptrdiff_t off = dy * record.Stride() + dx;
                   if (dx == 0 && dy == 0) {
                       for (int j = 0; j < count; ++j) {
                           const std::int32_t m = rec[i0 + j];
                           if (m >= 0) {
                               coefficients[static_cast<std::size_t>(m) * 25 + 12] +=
                                   static_cast<float>(1.0 - wq[j]);
                           }
                       }
                       return;
                   }
                   const int forward = (2 + dy) * 5 + 2 + dx;
                   const int backward = (2 - dy) * 5 + 2 - dx;
                   for (int j = 0; j < count; ++j) {
                       const auto v = static_cast<float>(wq[j]);
                       const std::int32_t mp = rec[i0 + j];
                       if (mp >= 0) {
                           coefficients[static_cast<std::size_t>(mp) * 25 +
                                        static_cast<std::size_t>(forward)] -= v;
                       }
                       const std::int32_t mq = rec[i0 + j + off];
                       if (mq >= 0) {
                           coefficients[static_cast<std::size_t>(mq) * 25 +
                                        static_cast<std::size_t>(backward)] -= v;
                       }
                   }
               });
    return c;
}

namespace {

// One run of y = A x; returns the sum of x * y over the run.
inline double ApplyRun(const float* __restrict c0,
                       const std::array<const float*, kForwardOffsets>& cf,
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
#pragma omp parallel for schedule(static, 16) num_threads(Team(runs.cells, kRunCellsPerThread))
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

CompactStencil CompactStencil::Of(const Stencil& stencil, const Runs& runs) {
    CompactStencil c;
    c.index.resize(runs.cells);
    c.coefficients.resize(runs.cells * 25);
    const std::ptrdiff_t stride = stencil.centre.Stride();
    const int h = stencil.centre.Height();
    c.rowBegin.resize(static_cast<std::size_t>(h) + 1);
    std::size_t n = 0;
    for (int row = 0; row < h; ++row) {
        c.rowBegin[static_cast<std::size_t>(row)] = n;
        for (const auto& [begin, end] : runs.Row(row)) {
            for (int x = begin; x < end; ++x) {
                c.index[n++] = stencil.centre.Index(x, row);
            }
        }
    }
    c.rowBegin[static_cast<std::size_t>(h)] = n;
    const float* c0 = stencil.centre.Data();
#pragma omp parallel for schedule(static, 16) num_threads(Team(runs.cells, kRunCellsPerThread))
    for (int row = 0; row < h; ++row) {
        for (std::size_t m = c.rowBegin[static_cast<std::size_t>(row)];
             m < c.rowBegin[static_cast<std::size_t>(row) + 1]; ++m) {
            const std::ptrdiff_t i = c.index[m];
            float* out = &c.coefficients[m * 25];
            for (int k = 0; k < 25; ++k) {
                out[k] = 0.0f;
            }
            out[12] = c0[i];
            for (std::size_t k = 0; k < kForwardOffsets; ++k) {
                const auto [dx, dy] = kOffsets[k];
                const std::ptrdiff_t off = dy * stride + dx;
                out[(2 + dy) * 5 + 2 + dx] = stencil.forward[k].Data()[i];
                out[(2 - dy) * 5 + 2 - dx] = stencil.forward[k].Data()[i - off];
            }
        }
    }
    return c;
}

namespace {

using Vec4 = float __attribute__((vector_size(16)));

inline Vec4 Load4(const float* p) {
    Vec4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// y[m] := record m's 5x5 stencil applied to x; returns x[m] * y[m] for the row's dot product.
// The paired kernel's lanes repeat exactly these operations, so both give the same bits.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the kernels' own argument order
inline double ApplyRecord(const CompactStencil& stencil, const float* xs, std::ptrdiff_t st,
                          float* y, std::size_t m) {
    const std::ptrdiff_t i = stencil.index[m];
    const float* c = &stencil.coefficients[m * 25];
    const float* xp = xs + i - 2 * st - 2;
    Vec4 acc = Load4(c) * Load4(xp);
    float tail = c[4] * xp[4];
    for (std::ptrdiff_t r = 1; r < 5; ++r) {
        acc += Load4(c + 5 * r) * Load4(xp + r * st);
        tail += c[5 * r + 4] * xp[r * st + 4];
    }
    const float sum = ((acc[0] + acc[2]) + (acc[1] + acc[3])) + tail;
    y[m] = sum;
    return static_cast<double>(xs[i]) * static_cast<double>(sum);
}

} // namespace

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// Two records at a time in 8-lane registers where the processor has them: every lane does the
// operations of the 4-lane loop below in the same order, so the results are the same bits.
__attribute__((target("avx2"))) void ApplyRowsPaired(const CompactStencil& stencil, const float* xs,
                                                     std::ptrdiff_t st, float* y, std::size_t first,
                                                     std::size_t last, double* rows) {
    using Vec8 = float __attribute__((vector_size(32)));
    for (std::size_t row = first; row < last; ++row) {
        double partial = 0.0;
        std::size_t m = stencil.rowBegin[row];
        const std::size_t end = stencil.rowBegin[row + 1];
        for (; m + 1 < end; m += 2) {
            const std::ptrdiff_t i0 = stencil.index[m];
            const std::ptrdiff_t i1 = stencil.index[m + 1];
            const float* c = &stencil.coefficients[m * 25];
            const float* x0 = xs + i0 - 2 * st - 2;
            const float* x1 = xs + i1 - 2 * st - 2;
            Vec8 acc = __builtin_shufflevector(Load4(c), Load4(c + 25), 0, 1, 2, 3, 4, 5, 6, 7) *
                       __builtin_shufflevector(Load4(x0), Load4(x1), 0, 1, 2, 3, 4, 5, 6, 7);
            float tail0 = c[4] * x0[4];
            float tail1 = c[29] * x1[4];
            for (std::ptrdiff_t r = 1; r < 5; ++r) {
                acc += __builtin_shufflevector(Load4(c + 5 * r), Load4(c + 25 + 5 * r), 0, 1, 2, 3,
                                               4, 5, 6, 7) *
                       __builtin_shufflevector(Load4(x0 + r * st), Load4(x1 + r * st), 0, 1, 2, 3,
                                               4, 5, 6, 7);
                tail0 += c[5 * r + 4] * x0[r * st + 4];
                tail1 += c[25 + 5 * r + 4] * x1[r * st + 4];
            }
            const float sum0 = ((acc[0] + acc[2]) + (acc[1] + acc[3])) + tail0;
            const float sum1 = ((acc[4] + acc[6]) + (acc[5] + acc[7])) + tail1;
            y[m] = sum0;
            y[m + 1] = sum1;
            partial += static_cast<double>(xs[i0]) * static_cast<double>(sum0);
            partial += static_cast<double>(xs[i1]) * static_cast<double>(sum1);
        }
        if (m < end) {
            partial += ApplyRecord(stencil, xs, st, y, m);
        }
        rows[row] = partial;
    }
}

} // namespace
#endif

void ApplyStencilRows(const CompactStencil& stencil, const Plane<float>& x, float* y,
                      std::size_t first, std::size_t last, std::vector<double>& rows) {
    const float* xs = x.Data();
    const std::ptrdiff_t st = x.Stride();
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) {
        ApplyRowsPaired(stencil, xs, st, y, first, last, rows.data());
        return;
    }
#endif
    for (std::size_t row = first; row < last; ++row) {
        double partial = 0.0;
        for (std::size_t m = stencil.rowBegin[row]; m < stencil.rowBegin[row + 1]; ++m) {
            partial += ApplyRecord(stencil, xs, st, y, m);
        }
        rows[row] = partial;
    }
}

double ApplyStencil(const CompactStencil& stencil, const Plane<float>& x, float* y,
                    std::vector<double>& rows) {
    rows.assign(stencil.rowBegin.size() - 1, 0.0);
#pragma omp parallel num_threads(Team(stencil.index.size(), kRunCellsPerThread))
    {
        const auto [first, last] = RowShare(stencil, omp_get_thread_num(), omp_get_num_threads());
        ApplyStencilRows(stencil, x, y, first, last, rows);
    }
    double sum = 0.0;
    for (const double v : rows) {
        sum += v;
    }
    return sum;
}

double ApplyStencil(const CompactStencil& stencil, const Plane<float>& x, Plane<float>& y,
                    std::vector<double>& rows) {
    std::vector<float> out(stencil.index.size());
    const double dot = ApplyStencil(stencil, x, out.data(), rows);
    float* ys = y.Data();
    for (std::size_t m = 0; m < out.size(); ++m) {
        ys[stencil.index[m]] = out[m];
    }
    return dot;
}

void ApplyStencil(const Stencil& stencil, const Runs& runs, const Plane<float>& x,
                  Plane<float>& y) {
    std::vector<double> rows;
    ApplyStencil(stencil, runs, x, y, rows);
}

// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

} // namespace velorin::lib
