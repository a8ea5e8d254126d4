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

int ForwardIndex(int dx, int dy) {
    return dy == 0 ? dx - 1 : (dy == 1 ? 4 + dx : 9 + dx);
}

// Windows handled together: their statistics live in small arrays, one lane per window, so
// that every step is a loop over consecutive windows of one row.
constexpr int kChunk = 64;

constexpr double kNinth = 1.0 / 9.0;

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
            mean[k][j] *= kNinth;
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
        const double a = c[0] * kNinth + reg, b = c[1] * kNinth, cc = c[2] * kNinth;
        const double e = c[3] * kNinth + reg, f = c[4] * kNinth, i = c[5] * kNinth + reg;
        // Symmetric 3x3 inverse by cofactors, with the affinity's 1/9 folded in: one division.
        const double c00 = e * i - f * f, c01 = cc * f - b * i, c02 = b * f - cc * e;
        const double c11 = a * i - cc * cc, c12 = b * cc - a * f, c22 = a * e - b * b;
        const double det = a * c00 + b * c01 + cc * c02;
        const double scale = kNinth / det;
        inv[0][j] = c00 * scale;
        inv[1][j] = c01 * scale;
        inv[2][j] = c02 * scale;
        inv[3][j] = c11 * scale;
        inv[4][j] = c12 * scale;
        inv[5][j] = c22 * scale;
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
                wq[j] = kNinth + v[p][0][j] * d[q][0][j] + v[p][1][j] * d[q][1][j] +
                        v[p][2][j] * d[q][2][j];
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
// chunk(begin, end) hears of each run of window centres [begin, end) before its windows.
template <class Sink, class Chunk>
void AddRow(const std::array<Plane<float>, 3>& colour, const Plane<Label>& labels, int cy,
            double epsilon, Sink&& sink, Chunk&& chunk) {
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
            chunk(begin, end);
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

namespace {

// The centre and forward coefficients of the pixel rows a band of window rows writes to: five
// rows in turn, since a window reaches one row either side of its centre and the backward
// coefficients of a row are the forward ones of the two rows above.
class RowRing {
public:
    static constexpr int kSlots = 5;
    static constexpr int kArrays = 1 + kForwardOffsets; // the centre first

    explicit RowRing(int width)
        : m_Stride(static_cast<std::size_t>(width) + std::size_t{2} * kPad),
          m_Cells(std::size_t{kSlots} * kArrays * m_Stride, 0.0f) {}

    // Array k (0 the centre, 1 + forward index) of pixel row y, indexed by x; x may lie up to
    // kPad outside the row, where it reads 0.
    float* At(int y, int k) {
        return &m_Cells[(Slot(y) * kArrays + static_cast<std::size_t>(k)) * m_Stride + kPad];
    }

    void Touch(int y, int begin, int end) { m_Dirty[Slot(y)].emplace_back(begin, end); }

    // Zeroes what row y's slot held before, for a new row.
    void Clear(int y) {
        std::vector<std::pair<int, int>>& dirty = m_Dirty[Slot(y)];
        for (const auto& [begin, end] : dirty) {
            for (int k = 0; k < kArrays; ++k) {
                std::fill(At(y, k) + begin, At(y, k) + end, 0.0f);
            }
        }
        dirty.clear();
    }

private:
    static std::size_t Slot(int y) {
        return static_cast<std::size_t>((y % kSlots + kSlots) % kSlots);
    }

    std::size_t m_Stride;
    std::vector<float> m_Cells;
    std::array<std::vector<std::pair<int, int>>, kSlots> m_Dirty;
};

// Records of pixel row y, from the ring's complete rows y - 2 .. y.
void WriteRecords(RowRing& ring, const Plane<Label>& labels, int y, CompactStencil& c) {
    const std::ptrdiff_t rowStart = labels.Index(0, y);
    const float* centre = ring.At(y, 0);
    std::array<const float*, kForwardOffsets> forward{};
    std::array<const float*, kForwardOffsets> backward{};
    for (std::size_t k = 0; k < kForwardOffsets; ++k) {
        const auto [dx, dy] = kOffsets[k];
        forward[k] = ring.At(y, static_cast<int>(k) + 1);
        backward[k] = y - dy >= 0 ? ring.At(y - dy, static_cast<int>(k) + 1) - dx : nullptr;
    }
    const auto yy = static_cast<std::size_t>(y);
    for (std::size_t m = c.rowBegin[yy]; m < c.rowBegin[yy + 1]; ++m) {
        const std::ptrdiff_t x = c.index[m] - rowStart;
        float* out = &c.coefficients[m * 25];
        out[12] = centre[x];
        for (std::size_t k = 0; k < kForwardOffsets; ++k) {
            const auto [dx, dy] = kOffsets[k];
            out[(2 + dy) * 5 + 2 + dx] = forward[k][x];
            out[(2 - dy) * 5 + 2 - dx] = backward[k] != nullptr ? backward[k][x] : 0.0f;
        }
    }
}

} // namespace

CompactStencil BuildCompactLaplacian(const std::array<Plane<float>, 3>& colour,
                                     const Plane<Label>& labels, const Runs& runs, double epsilon) {
    CompactStencil c;
    const int h = labels.Height();
    c.index.resize(runs.cells);
    c.rowBegin.resize(static_cast<std::size_t>(h) + 1);
    std::size_t n = 0;
    for (int row = 0; row < h; ++row) {
        c.rowBegin[static_cast<std::size_t>(row)] = n;
        for (const auto& [begin, end] : runs.Row(row)) {
            for (int x = begin; x < end; ++x) {
                c.index[n++] = labels.Index(x, row);
            }
        }
    }
    c.rowBegin[static_cast<std::size_t>(h)] = n;
    c.coefficients.resize(runs.cells * 25);
    // Each thread takes a band of pixel rows and redoes the windows of the three rows above it
    // that its first rows' backward coefficients need; every coefficient still sums its window
    // terms in window-row order, so the bits do not depend on the bands.
#pragma omp parallel num_threads(Team(runs.cells, kRunCellsPerThread))
    {
        const auto [first, last] = RowShare(c, omp_get_thread_num(), omp_get_num_threads());
        const int r0 = static_cast<int>(first);
        const int r1 = static_cast<int>(last);
        if (r0 < r1) {
            RowRing ring(labels.Width());
            const auto sink = [&](int px, int py, int dx, int dy, const double* wq, int count) {
                if (dx == 0 && dy == 0) {
                    float* dst = ring.At(py, 0) + px;
                    for (int j = 0; j < count; ++j) {
                        dst[j] += static_cast<float>(1.0 - wq[j]);
                    }
                    return;
                }
                float* dst = ring.At(py, 1 + ForwardIndex(dx, dy)) + px;
                for (int j = 0; j < count; ++j) {
                    dst[j] -= static_cast<float>(wq[j]);
                }
            };
            int next = r0; // the next row whose records are written
            for (int t = std::max(1, r0 - 3); t <= std::min(h - 2, r1); ++t) {
                ring.Clear(t + 1);
                AddRow(colour, labels, t, epsilon, sink, [&](int begin, int end) {
                    for (int y = t - 1; y <= t + 1; ++y) {
                        ring.Touch(y, begin - 1, end + 1);
                    }
                });
                for (; next <= t - 1 && next < r1; ++next) {
                    WriteRecords(ring, labels, next, c);
                }
            }
            for (; next < r1; ++next) {
                WriteRecords(ring, labels, next, c);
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

// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

} // namespace velorin::lib
