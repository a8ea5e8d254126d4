// SPDX-License-Identifier: MIT
#include "libvelorin/laplacian.h"

#include "libvelorin/dispatch.h"
#include "libvelorin/parallel.h"
#include "libvelorin/region_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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
__attribute__((always_inline)) inline void AddWindows(const std::array<Plane<float>, 3>& colour,
                                                      int cx0, int cy, int n, double epsilon,
                                                      Sink&& sink) {
    alignas(64) double d[9][3][kChunk];
    alignas(64) double v[9][3][kChunk];
    alignas(64) double mean[3][kChunk];
    alignas(64) double inv[6][kChunk];
    for (std::size_t k = 0; k < 3; ++k) {
        const Plane<float>& plane = colour[k];
        for (int p = 0; p < 9; ++p) {
            const float* src = &plane(cx0 + p % 3 - 1, cy + p / 3 - 1);
#pragma omp simd
            for (int j = 0; j < n; ++j) {
                d[p][k][j] = src[j];
            }
        }
#pragma omp simd
        for (int j = 0; j < n; ++j) {
            mean[k][j] = d[0][k][j];
        }
        for (int p = 1; p < 9; ++p) {
#pragma omp simd
            for (int j = 0; j < n; ++j) {
                mean[k][j] += d[p][k][j];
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

// Wide, in 4-lane double registers: the same operations lane by lane, so the same bits.
struct AddWindowsKernel {
    template <bool kWide, class Sink>
    VELORIN_KERNEL_RUN void Run(const std::array<Plane<float>, 3>& colour, int cx0, int cy, int n,
                                double epsilon, Sink&& sink) {
        AddWindows(colour, cx0, cy, n, epsilon, sink);
    }
};

// The windows of row cy that hold at least one unknown pixel, in runs of at most kChunk window
// centres; chunk(begin, end) hears of each run [begin, end) before its windows. `columns` is
// scratch: which columns hold an unknown pixel in rows cy - 1 .. cy + 1.
template <class Sink, class Chunk>
void AddRow(const std::array<Plane<float>, 3>& colour, const Plane<Label>& labels, int cy,
            double epsilon, std::vector<unsigned char>& columns, Sink&& sink, Chunk&& chunk) {
    const int w = labels.Width();
    constexpr int kWord = 8;
    columns.assign(static_cast<std::size_t>(w) + kWord, 0);
    unsigned char* any = columns.data();
    const Label* above = &labels(0, cy - 1);
    const Label* row = &labels(0, cy);
    const Label* below = &labels(0, cy + 1);
    for (int x = 0; x < w; ++x) {
        any[x] = static_cast<unsigned char>((above[x] == kUnknown) | (row[x] == kUnknown) |
                                            (below[x] == kUnknown));
    }
    // A window centred on cx touches an unknown pixel when column cx - 1, cx or cx + 1 holds one.
    const auto touch = [&](int cx) { return (any[cx - 1] | any[cx] | any[cx + 1]) != 0; };
    const bool wide = UseAvx2();
    int cx = 1;
    while (cx < w - 1) {
        std::uint64_t word = 0;
        std::memcpy(&word, any + cx - 1, sizeof(word));
        if (word == 0) {
            // Columns cx - 1 .. cx + 6 hold none: centres cx .. cx + 5 touch nothing.
            cx += kWord - 2;
            continue;
        }
        if (!touch(cx)) {
            ++cx;
            continue;
        }
        const int begin = cx;
        while (cx < w - 1 && cx - begin < kChunk && touch(cx)) {
            ++cx;
        }
        chunk(begin, cx);
        Dispatch<AddWindowsKernel>(wide, colour, begin, cy, cx - begin, epsilon, sink);
    }
}

} // namespace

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
          // Blocks read whole lanes past the end of a row (and then drop them).
          m_Cells(std::size_t{kSlots} * kArrays * m_Stride + 2 * CompactStencil::kLanes, 0.0f) {}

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

// The blocks are written once and first read by the solver after the build, from tens of
// megabytes: stores that bypass the caches skip reading each line in before writing it.
template <class Lanes> void StoreStreaming(float* out, const Lanes& v) {
#if defined(__SSE2__)
    static_assert(sizeof(Lanes) == 2 * sizeof(__m128));
    __m128 lo;
    __m128 hi;
    std::memcpy(&lo, &v, sizeof(lo));
    std::memcpy(&hi, reinterpret_cast<const char*>(&v) + sizeof(lo), sizeof(hi));
    _mm_stream_ps(out, lo);
    _mm_stream_ps(out + 4, hi);
#else
    std::memcpy(out, &v, sizeof(v));
#endif
}

// Orders the streaming stores before the other threads read the blocks.
void FenceStreaming() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Where the build adds the data term: each unknown pixel's weight onto its centre, and the
// inverse of that centre into its slot of invDiag (0 in the other slots).
struct DataTerm {
    const float* weight; // indexed as the labels
    float* invDiag;
};

// Blocks of pixel row y, from the ring's complete rows y - 2 .. y, with `term` if given; returns
// the row's unknown pixels.
std::size_t WriteBlocks(RowRing& ring, const Plane<Label>& labels, int y, CompactStencil& c,
                        const DataTerm* term) {
    using Lanes = float __attribute__((vector_size(CompactStencil::kLanes * sizeof(float))));
    using Mask = std::int32_t __attribute__((vector_size(CompactStencil::kLanes * sizeof(float))));
    const std::ptrdiff_t rowStart = labels.Index(0, y);
    const Label* row = &labels(0, y);
    // Where each of the 25 coefficients of pixel x is found: at source[k][x], none above row 0.
    std::array<const float*, 25> source{};
    source[12] = ring.At(y, 0);
    for (std::size_t k = 0; k < kForwardOffsets; ++k) {
        const auto [dx, dy] = kOffsets[k];
        const int ahead = (2 + dy) * 5 + 2 + dx;
        const int behind = (2 - dy) * 5 + 2 - dx;
        source[static_cast<std::size_t>(ahead)] = ring.At(y, static_cast<int>(k) + 1);
        source[static_cast<std::size_t>(behind)] =
            y - dy >= 0 ? ring.At(y - dy, static_cast<int>(k) + 1) - dx : nullptr;
    }
    const auto yy = static_cast<std::size_t>(y);
    std::size_t unknown = 0;
    for (std::size_t b = c.rowBegin[yy]; b < c.rowBegin[yy + 1]; ++b) {
        const std::ptrdiff_t x0 = c.block[b] - rowStart;
        Mask keep;
        for (std::size_t l = 0; l < CompactStencil::kLanes; ++l) {
            const std::ptrdiff_t x = x0 + static_cast<std::ptrdiff_t>(l);
            keep[l] = x < labels.Width() && row[x] == kUnknown ? -1 : 0;
        }
        float* out = c.Block(b);
        for (std::size_t k = 0; k < 25; ++k) {
            Lanes v{};
            if (source[k] != nullptr) {
                Mask bits;
                std::memcpy(&bits, source[k] + x0, sizeof(bits));
                bits &= keep;
                std::memcpy(&v, &bits, sizeof(v));
            }
            if (k == 12 && term != nullptr) {
                // As the per-slot pass did it: the weight onto the centre, then its inverse.
                float* inv = term->invDiag + b * CompactStencil::kLanes;
                for (std::size_t l = 0; l < CompactStencil::kLanes; ++l) {
                    if (keep[l] == 0) {
                        inv[l] = 0.0f;
                        continue;
                    }
                    v[l] += term->weight[c.block[b] + static_cast<std::ptrdiff_t>(l)];
                    inv[l] = 1.0f / v[l];
                }
            }
            StoreStreaming(out + k * CompactStencil::kLanes, v);
        }
        for (std::size_t l = 0; l < CompactStencil::kLanes; ++l) {
            unknown += keep[l] != 0 ? 1 : 0;
        }
    }
    return unknown;
}

// Blocks of row y, greedily from the left: each starts at the first unknown pixel not yet
// covered. Calls add(x) for each block's first pixel x, returns the count.
template <class Add> std::size_t CoverRow(const Plane<Label>& labels, int y, Add&& add) {
    std::size_t n = 0;
    const Label* row = &labels(0, y);
    for (int x = 0; x < labels.Width(); ++x) {
        if (row[x] == kUnknown) {
            add(x);
            ++n;
            x += static_cast<int>(CompactStencil::kLanes) - 1;
        }
    }
    return n;
}

// Rows [first, last) of share `part` of `parts`: consecutive rows, the shares holding about the
// same number of blocks.
std::pair<int, int> RowShare(const CompactStencil& c, int part, int parts) {
    const std::vector<std::size_t>& begin = c.rowBegin;
    const auto split = [&](int k) {
        if (k >= parts) {
            return static_cast<int>(begin.size() - 1);
        }
        const std::size_t target =
            c.block.size() * static_cast<std::size_t>(k) / static_cast<std::size_t>(parts);
        return static_cast<int>(std::lower_bound(begin.begin(), begin.end() - 1, target) -
                                begin.begin());
    };
    return {split(part), split(part + 1)};
}

} // namespace

namespace {

CompactStencil Build(const std::array<Plane<float>, 3>& colour, const Plane<Label>& labels,
                     double epsilon, const Plane<float>* weight,
                     UninitialisedVector<float>* invDiag) {
    CompactStencil c;
    const int w = labels.Width();
    const int h = labels.Height();
    c.rowBegin.assign(static_cast<std::size_t>(h) + 1, 0);
    const int pixelTeam = Team(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
#pragma omp parallel for schedule(static) num_threads(pixelTeam)
    for (int y = 0; y < h; ++y) {
        c.rowBegin[static_cast<std::size_t>(y) + 1] = CoverRow(labels, y, [](int /*x*/) {});
    }
    for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y) {
        c.rowBegin[y + 1] += c.rowBegin[y];
    }
    c.block.resize(c.rowBegin.back());
#pragma omp parallel for schedule(static) num_threads(pixelTeam)
    for (int y = 0; y < h; ++y) {
        std::size_t b = c.rowBegin[static_cast<std::size_t>(y)];
        CoverRow(labels, y, [&](int x) { c.block[b++] = labels.Index(x, y); });
    }
    c.Allocate(c.block.size());
    DataTerm term{};
    if (weight != nullptr) {
        invDiag->resize(c.Slots());
        term = DataTerm{weight->Data(), invDiag->data()};
    }
    const DataTerm* withTerm = weight != nullptr ? &term : nullptr;
    std::size_t unknown = 0;
    // Each thread takes a band of pixel rows and redoes the windows of the three rows above it
    // that its first rows' backward coefficients need; every coefficient still sums its window
    // terms in window-row order, so the bits do not depend on the bands.
    RegionGuard guard; // the ring and the column lists allocate
#pragma omp parallel num_threads(Team(c.Slots(), kRunCellsPerThread))
    {
        const auto [r0, r1] = RowShare(c, omp_get_thread_num(), omp_get_num_threads());
        if (r0 < r1) {
            guard.Run([&, r0 = r0, r1 = r1] {
                RowRing ring(labels.Width());
                std::vector<unsigned char> columns;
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
                int next = r0;        // the next row whose records are written
                std::size_t rows = 0; // unknown pixels of the rows written
                for (int t = std::max(1, r0 - 3); t <= std::min(h - 2, r1); ++t) {
                    ring.Clear(t + 1);
                    AddRow(colour, labels, t, epsilon, columns, sink, [&](int begin, int end) {
                        for (int y = t - 1; y <= t + 1; ++y) {
                            ring.Touch(y, begin - 1, end + 1);
                        }
                    });
                    for (; next <= t - 1 && next < r1; ++next) {
                        rows += WriteBlocks(ring, labels, next, c, withTerm);
                    }
                }
                for (; next < r1; ++next) {
                    rows += WriteBlocks(ring, labels, next, c, withTerm);
                }
                FenceStreaming();
#pragma omp atomic
                unknown += rows;
            });
        }
    }
    guard.Rethrow();
    c.unknown = unknown;
    return c;
}

} // namespace

CompactStencil BuildCompactLaplacian(const std::array<Plane<float>, 3>& colour,
                                     const Plane<Label>& labels, double epsilon) {
    return Build(colour, labels, epsilon, nullptr, nullptr);
}

CompactStencil BuildCompactLaplacian(const std::array<Plane<float>, 3>& colour,
                                     const Plane<Label>& labels, double epsilon,
                                     const Plane<float>& weight,
                                     UninitialisedVector<float>& invDiag) {
    return Build(colour, labels, epsilon, &weight, &invDiag);
}

namespace {

// Unaligned vector load; by reference, so no vector crosses a call without the wider registers.
template <class Vec> __attribute__((always_inline)) inline void LoadTo(Vec& v, const float* p) {
    std::memcpy(&v, p, sizeof(v));
}

constexpr std::size_t kLanes = CompactStencil::kLanes;

// Groups [g0, g1) of y = A x, kLanes slots at a time: each lane sums every stencil row left to
// right, then the rows in a fixed tree; parts[g] gets the sum of x * y over group g, lane l of
// every block adding into accumulator l, the accumulators then added in a fixed tree.
template <class VecF, class VecD>
__attribute__((always_inline)) inline void
ApplyGroups(const CompactStencil& stencil, const float* xs, std::ptrdiff_t st, float* y,
            std::size_t g0, std::size_t g1, double* parts) {
    const std::size_t blocks = stencil.block.size();
    constexpr std::size_t kGroupBlocks = kGroup / kLanes;
    for (std::size_t g = g0; g < g1; ++g) {
        VecD lo{};
        VecD hi{};
        const std::size_t end = std::min(blocks, (g + 1) * kGroupBlocks);
        for (std::size_t b = g * kGroupBlocks; b < end; ++b) {
            const float* c = stencil.Block(b);
            const float* xp = xs + stencil.block[b] - 2 * st - 2;
            VecF row[5];
            for (std::ptrdiff_t r = 0; r < 5; ++r) {
                const float* cr = c + static_cast<std::size_t>(r * 5) * kLanes;
                const float* xr = xp + r * st;
                VecF cv;
                VecF xv;
                LoadTo(cv, cr);
                LoadTo(xv, xr);
                VecF acc = cv * xv;
                for (std::ptrdiff_t k = 1; k < 5; ++k) {
                    LoadTo(cv, cr + static_cast<std::size_t>(k) * kLanes);
                    LoadTo(xv, xr + k);
                    acc += cv * xv;
                }
                row[r] = acc;
            }
            const VecF sum = ((row[0] + row[1]) + (row[2] + row[3])) + row[4];
            std::memcpy(y + b * kLanes, &sum, sizeof(sum));
            VecF xm;
            LoadTo(xm, xs + stencil.block[b]);
            // Lane by lane in double: the low four lanes into lo, the high four into hi.
            using Wide = double __attribute__((vector_size(kLanes * sizeof(double))));
            const Wide product =
                __builtin_convertvector(xm, Wide) * __builtin_convertvector(sum, Wide);
            VecD pl;
            VecD ph;
            std::memcpy(&pl, &product, sizeof(pl));
            std::memcpy(&ph, reinterpret_cast<const char*>(&product) + sizeof(pl), sizeof(ph));
            lo += pl;
            hi += ph;
        }
        parts[g] = ((lo[0] + lo[1]) + (lo[2] + lo[3])) + ((hi[0] + hi[1]) + (hi[2] + hi[3]));
    }
}

using Vec8 = float __attribute__((vector_size(32)));
using Vec4d = double __attribute__((vector_size(32)));

// Wide, in 8-lane registers: the same bits.
struct ApplyGroupsKernel {
    template <bool kWide>
    VELORIN_KERNEL_RUN void Run(const CompactStencil& stencil, const float* xs, std::ptrdiff_t st,
                                float* y, std::size_t g0, std::size_t g1, double* parts) {
        ApplyGroups<Vec8, Vec4d>(stencil, xs, st, y, g0, g1, parts);
    }
};

} // namespace

void ApplyStencilGroups(const CompactStencil& stencil, const Plane<float>& x, float* y,
                        std::size_t first, std::size_t last, std::vector<double>& parts) {
    Dispatch<ApplyGroupsKernel>(UseAvx2(), stencil, x.Data(), x.Stride(), y, first, last,
                                parts.data());
}

double ApplyStencil(const CompactStencil& stencil, const Plane<float>& x, float* y,
                    std::vector<double>& parts) {
    const std::size_t groups = Groups(stencil.Slots());
    parts.assign(groups, 0.0);
#pragma omp parallel num_threads(Team(stencil.Slots(), kRunCellsPerThread))
    {
        const auto [first, last] = GroupShare(groups, omp_get_thread_num(), omp_get_num_threads());
        ApplyStencilGroups(stencil, x, y, first, last, parts);
    }
    double sum = 0.0;
    for (const double v : parts) {
        sum += v;
    }
    return sum;
}

// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

} // namespace velorin::lib
