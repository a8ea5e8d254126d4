// SPDX-License-Identifier: MIT
#include "libvelorin/upsample.h"

#include "libvelorin/dispatch.h"
#include "libvelorin/parallel.h"
#include "libvelorin/region_guard.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace velorin::lib {

// The kernels walk flat planes through raw pointers within their rows.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
namespace {

// Chessboard distance of every pixel to the nearest unknown one, capped at 3.
Plane<unsigned char> Nearness(const Plane<Label>& labels) {
    const int w = labels.Width();
    const int h = labels.Height();
    Plane<unsigned char> across(w, h, 3);
    Plane<unsigned char> near(w, h, 3);
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        const Label* row = &labels(0, y);
        unsigned char* out = &across(0, y);
        for (int x = 0; x < w; ++x) {
            unsigned char d = 3;
            if (x >= 2 && x < w - 2) {
                // Inside the row: the same taps without their bounds.
                for (int dx = -2; dx <= 2; ++dx) {
                    if (row[x + dx] == kUnknown) {
                        d = std::min(d, static_cast<unsigned char>(std::abs(dx)));
                    }
                }
                out[x] = d;
                continue;
            }
            for (int dx = -2; dx <= 2; ++dx) {
                const int xx = x + dx;
                if (xx >= 0 && xx < w && row[xx] == kUnknown) {
                    d = std::min(d, static_cast<unsigned char>(std::abs(dx)));
                }
            }
            out[x] = d;
        }
    }
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        // The rows within two of y, each with its distance.
        const unsigned char* rows[5] = {};
        unsigned char gap[5] = {};
        int taps = 0;
        for (int dy = -2; dy <= 2; ++dy) {
            const int yy = y + dy;
            if (yy >= 0 && yy < h) {
                rows[taps] = &across(0, yy);
                gap[taps] = static_cast<unsigned char>(std::abs(dy));
                ++taps;
            }
        }
        unsigned char* out = &near(0, y);
        for (int x = 0; x < w; ++x) {
            unsigned char d = 3;
            for (int t = 0; t < taps; ++t) {
                d = std::min(d, std::max(rows[t][x], gap[t]));
            }
            out[x] = d;
        }
    }
    return near;
}

// A run [begin, end) of pixels of one row, and the rows [y0, y1] and columns [lo, hi) that the
// 3x3 windows centred on them cover.
struct Span {
    int begin;
    int end;
    int lo;
    int hi;
    int y0;
    int y1;
};

// f(span) for each run of pixels of row y whose nearness is at most `limit`.
template <class F> void ForSpans(const Plane<unsigned char>& near, int y, int limit, F&& f) {
    const int w = near.Width();
    const int y0 = std::max(0, y - 1);
    const int y1 = std::min(near.Height() - 1, y + 1);
    const unsigned char* row = &near(0, y);
    for (int x = 0; x < w;) {
        if (row[x] > limit) {
            ++x;
            continue;
        }
        const int begin = x;
        while (x < w && row[x] <= limit) {
            ++x;
        }
        f(Span{begin, x, std::max(0, begin - 1), std::min(w, x + 1), y0, y1});
    }
}

constexpr std::size_t kStats = 13; // colours, alpha, colour products, colour * alpha

// Coarse pixels per thread of the fits (13 statistics and a 3x3 solve each) and of their means
// (4 sums), against a plain pass's kCellsPerThread.
constexpr std::size_t kFitPixelsPerThread = 4096;
constexpr std::size_t kMeanPixelsPerThread = 8192;

// Windows whose fits are solved together, one lane each.
constexpr int kFitChunk = 64;

// The planes and scratch one thread's fits of a span read and write.
struct FitSpanArgs {
    const Level* level;
    const Plane<float>* alpha;
    std::array<Plane<float>, 4>* fit;
    double* col; // kStats column sums of the coarse row's width
    std::size_t columns;
    double epsilon;
};

// The fits of the windows centred on span's pixels of row y: column sums of the statistics
// over the window rows, then window sums, each summed in the same order as one pixel at a time,
// then the 3x3 solve in lanes.
__attribute__((always_inline)) inline void FitSpanBody(const FitSpanArgs& a, const Span& span,
                                                       int y) {
    // Plain names, not bindings: lambdas below capture them.
    const int begin = span.begin;
    const int end = span.end;
    const int lo = span.lo;
    const int hi = span.hi;
    const int y0 = span.y0;
    const int y1 = span.y1;
    const int cw = a.alpha->Width();
    double* __restrict col = a.col;
    const std::size_t columns = a.columns;
    double* stat[kStats];
    for (std::size_t q = 0; q < kStats; ++q) {
        stat[q] = col + q * columns;
    }
    for (int yy = y0; yy <= y1; ++yy) {
        const float* c0 = &a.level->colour[0](0, yy);
        const float* c1 = &a.level->colour[1](0, yy);
        const float* c2 = &a.level->colour[2](0, yy);
        const float* al = &(*a.alpha)(0, yy);
        // The first window row sets the sums, the others add to them; statistic q of column
        // x into stat[q][x].
        const auto accumulate = [&](auto&& into) {
#pragma omp simd
            for (int xx = lo; xx < hi; ++xx) {
                const double v0 = c0[xx];
                const double v1 = c1[xx];
                const double v2 = c2[xx];
                const float alpha = al[xx];
                const double va = std::min(std::max(alpha, 0.0f), 1.0f); // std::clamp
                into(stat[0][xx], v0);
                into(stat[1][xx], v1);
                into(stat[2][xx], v2);
                into(stat[3][xx], va);
                into(stat[4][xx], v0 * v0);
                into(stat[5][xx], v0 * v1);
                into(stat[6][xx], v0 * v2);
                into(stat[7][xx], v1 * v1);
                into(stat[8][xx], v1 * v2);
                into(stat[9][xx], v2 * v2);
                into(stat[10][xx], v0 * va);
                into(stat[11][xx], v1 * va);
                into(stat[12][xx], v2 * va);
            }
        };
        if (yy == y0) {
            accumulate([](double& s, double v) { s = v; });
        } else {
            accumulate([](double& s, double v) { s += v; });
        }
    }
    alignas(64) double t[kStats][kFitChunk];
    alignas(64) double count[kFitChunk];
    for (int x0 = begin; x0 < end; x0 += kFitChunk) {
        const int n = std::min(kFitChunk, end - x0);
        // Windows inside the row sum three columns; the first and last ones fewer.
        const int inner0 = std::clamp(1 - x0, 0, n);
        const int inner1 = std::clamp(cw - 1 - x0, inner0, n);
        for (std::size_t q = 0; q < kStats; ++q) {
            const double* cq = &col[q * columns];
            const auto edge = [&](int j) {
                const int x = x0 + j;
                const int xl = std::max(0, x - 1);
                const int xr = std::min(cw - 1, x + 1);
                double sum = cq[xl];
                for (int xx = xl + 1; xx <= xr; ++xx) {
                    sum += cq[xx];
                }
                t[q][j] = sum;
            };
            for (int j = 0; j < inner0; ++j) {
                edge(j);
            }
#pragma omp simd
            for (int j = inner0; j < inner1; ++j) {
                const int x = x0 + j;
                t[q][j] = (cq[x - 1] + cq[x]) + cq[x + 1];
            }
            for (int j = inner1; j < n; ++j) {
                edge(j);
            }
        }
        for (int j = 0; j < n; ++j) {
            const int x = x0 + j;
            const int xl = std::max(0, x - 1);
            const int xr = std::min(cw - 1, x + 1);
            count[j] = static_cast<double>((y1 - y0 + 1) * (xr - xl + 1));
        }
        float* f0 = &(*a.fit)[0](x0, y);
        float* f1 = &(*a.fit)[1](x0, y);
        float* f2 = &(*a.fit)[2](x0, y);
        float* f3 = &(*a.fit)[3](x0, y);
        const double e = a.epsilon;
#pragma omp simd
        for (int j = 0; j < n; ++j) {
            const double nn = count[j];
            const double mi[3] = {t[0][j] / nn, t[1][j] / nn, t[2][j] / nn};
            const double ma = t[3][j] / nn;
            const double a00 = t[4][j] / nn - mi[0] * mi[0] + e;
            const double a01 = t[5][j] / nn - mi[0] * mi[1];
            const double a02 = t[6][j] / nn - mi[0] * mi[2];
            const double a11 = t[7][j] / nn - mi[1] * mi[1] + e;
            const double a12 = t[8][j] / nn - mi[1] * mi[2];
            const double a22 = t[9][j] / nn - mi[2] * mi[2] + e;
            const double r[3] = {t[10][j] / nn - mi[0] * ma, t[11][j] / nn - mi[1] * ma,
                                 t[12][j] / nn - mi[2] * ma};
            const double c00 = a11 * a22 - a12 * a12, c01 = a02 * a12 - a01 * a22,
                         c02 = a01 * a12 - a02 * a11;
            const double c11 = a00 * a22 - a02 * a02, c12 = a01 * a02 - a00 * a12,
                         c22 = a00 * a11 - a01 * a01;
            const double det = a00 * c00 + a01 * c01 + a02 * c02;
            const double k0 = (c00 * r[0] + c01 * r[1] + c02 * r[2]) / det;
            const double k1 = (c01 * r[0] + c11 * r[1] + c12 * r[2]) / det;
            const double k2 = (c02 * r[0] + c12 * r[1] + c22 * r[2]) / det;
            f0[j] = static_cast<float>(k0);
            f1[j] = static_cast<float>(k1);
            f2[j] = static_cast<float>(k2);
            f3[j] = static_cast<float>(ma - k0 * mi[0] - k1 * mi[1] - k2 * mi[2]);
        }
    }
}

// Wide, in 4-lane double registers: the same operations lane by lane, so the same bits.
struct FitSpan {
    template <bool kWide>
    VELORIN_KERNEL_RUN void Run(const FitSpanArgs& a, const Span& span, int y) {
        FitSpanBody(a, span, y);
    }
};

} // namespace

AlphaFits::AlphaFits(const Level& coarseLevel, const Plane<float>& coarse, float epsilon,
                     int factor)
    : m_Scale(1.0f / static_cast<float>(factor)) {
    const int cw = coarse.Width();
    const int ch = coarse.Height();
    // A finer unknown pixel lies under a coarse unknown one and reads the averaged fits within
    // one coarse pixel of it, which read the fits within one more: only those are computed.
    const Plane<unsigned char> near = Nearness(coarseLevel.labels);
    std::array<Plane<float>, 4> fit;
    for (auto& plane : fit) {
        plane.Reset(cw, ch);
    }
    // Window sums from column sums: per row, over the spans that need them.
    const auto columns = static_cast<std::size_t>(cw);
    const bool wide = UseAvx2();
    RegionGuard fitGuard; // col allocates
#pragma omp parallel num_threads(                                                                  \
    Team(static_cast <std::size_t>(cw) * static_cast <std::size_t>(ch), kFitPixelsPerThread))
    {
        std::vector<double> col;
        fitGuard.Run([&] { col.resize(kStats * columns); });
        const FitSpanArgs args{&coarseLevel, &coarse, &fit,
                               col.data(),   columns, static_cast<double>(epsilon)};
#pragma omp for schedule(dynamic, 4)
        for (int y = 0; y < ch; ++y) {
            if (fitGuard.Failed()) {
                continue;
            }
            ForSpans(near, y, 2, [&](const Span& span) { Dispatch<FitSpan>(wide, args, span, y); });
        }
    }
    fitGuard.Rethrow();
    // Average the fits of the windows covering each coarse pixel, from column sums again.
    std::array<Plane<float>, 4>& mean = m_Mean;
    for (std::size_t k = 0; k < 4; ++k) {
        mean[k].Reset(cw, ch);
    }
    RegionGuard meanGuard; // col allocates
#pragma omp parallel num_threads(                                                                  \
    Team(static_cast <std::size_t>(cw) * static_cast <std::size_t>(ch), kMeanPixelsPerThread))
    {
        std::vector<float> col;
        meanGuard.Run([&] { col.resize(4 * columns); });
#pragma omp for schedule(dynamic, 4)
        for (int y = 0; y < ch; ++y) {
            if (meanGuard.Failed()) {
                continue;
            }
            ForSpans(near, y, 1, [&](const Span& span) {
                const auto [begin, end, lo, hi, y0, y1] = span;
                for (std::size_t k = 0; k < 4; ++k) {
                    float* ck = &col[k * columns];
                    for (int xx = lo; xx < hi; ++xx) {
                        ck[xx] = fit[k](xx, y0);
                    }
                    for (int yy = y0 + 1; yy <= y1; ++yy) {
                        const float* row = &fit[k](0, yy);
                        for (int xx = lo; xx < hi; ++xx) {
                            ck[xx] += row[xx];
                        }
                    }
                }
                // Windows inside the row average three columns; the first and last fewer.
                const int inner0 = std::max(begin, 1);
                const int inner1 = std::max(inner0, std::min(end, cw - 1));
                const int rows = y1 - y0 + 1;
                const auto n = static_cast<float>(rows * 3);
                for (std::size_t k = 0; k < 4; ++k) {
                    const float* ck = &col[k * columns];
                    float* out = &mean[k](0, y);
                    const auto edge = [&](int x) {
                        const int xl = std::max(0, x - 1);
                        const int xr = std::min(cw - 1, x + 1);
                        float sum = ck[xl];
                        for (int xx = xl + 1; xx <= xr; ++xx) {
                            sum += ck[xx];
                        }
                        out[x] = sum / static_cast<float>(rows * (xr - xl + 1));
                    };
                    for (int x = begin; x < std::min(inner0, end); ++x) {
                        edge(x);
                    }
                    for (int x = inner0; x < inner1; ++x) {
                        out[x] = ((ck[x - 1] + ck[x]) + ck[x + 1]) / n;
                    }
                    for (int x = std::max(inner1, begin); x < end; ++x) {
                        edge(x);
                    }
                }
            });
        }
    }
    meanGuard.Rethrow();
}

void AlphaFits::AcrossRow(int cy, int begin, int end, const Column* cols, float* out,
                          std::size_t stride) const {
    for (std::size_t k = 0; k < 4; ++k) {
        const float* m = &m_Mean[k](0, cy);
        float* o = out + k * stride;
        for (int x = begin; x < end; ++x) {
            o[x] = Across(m, cols[x]);
        }
    }
}

namespace {

// The fits of one coarse row interpolated across, over the finer columns [lo, hi) so far.
struct AcrossCache {
    int row = -1;
    int lo = 0;
    int hi = 0;
    std::vector<float> fits; // 4 planes of a finer row
};

} // namespace

// Edge-aware upsampling of a level's alpha to a finer one, `factor` times larger, at its unknown
// pixels; known ones get 0 or 1. Each coarse row's fits are interpolated across once for the
// finer rows between it and its neighbours, then only down, pixel by pixel: the same operations
// as AlphaFits::At.
void GuidedUpsample(const Level& coarseLevel, const Plane<float>& coarse, const Level& next,
                    float epsilon, int factor, Plane<float>& fine) {
    const AlphaFits fits(coarseLevel, coarse, epsilon, factor);
    const Plane<Label>& labels = next.labels;
    const int w = labels.Width();
    const int h = labels.Height();
    const auto stride = static_cast<std::size_t>(w);
    std::vector<AlphaFits::Column> columns(stride);
    for (int x = 0; x < w; ++x) {
        columns[static_cast<std::size_t>(x)] = fits.ColumnAt(x);
    }
    RegionGuard guard; // the caches allocate
#pragma omp parallel num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    {
        // Consecutive finer rows read the same coarse rows; a coarse row and the next one differ
        // in parity, so each has its own cache.
        std::array<AcrossCache, 2> cache;
        guard.Run([&] {
            for (auto& c : cache) {
                c.fits.resize(4 * stride);
            }
        });
        const auto across = [&](int cy, int lo, int hi) {
            AcrossCache& c = cache[static_cast<std::size_t>(cy & 1)];
            if (c.row != cy) {
                c.row = cy;
                c.lo = lo;
                c.hi = lo;
            }
            if (lo < c.lo) {
                fits.AcrossRow(cy, lo, c.lo, columns.data(), c.fits.data(), stride);
                c.lo = lo;
            }
            if (hi > c.hi) {
                fits.AcrossRow(cy, c.hi, hi, columns.data(), c.fits.data(), stride);
                c.hi = hi;
            }
            return static_cast<const float*>(c.fits.data());
        };
#pragma omp for schedule(dynamic, 8)
        for (int y = 0; y < h; ++y) {
            if (guard.Failed()) {
                continue;
            }
            const Label* l = &labels(0, y);
            float* out = &fine(0, y);
            int lo = 0;
            while (lo < w && l[lo] != kUnknown) {
                ++lo;
            }
            int hi = w;
            while (hi > lo && l[hi - 1] != kUnknown) {
                --hi;
            }
            for (int x = 0; x < w; ++x) {
                out[x] = l[x] == kForeground ? 1.0f : 0.0f;
            }
            if (lo == hi) {
                continue;
            }
            const AlphaFits::Row row = fits.RowAt(y);
            const float* top = across(row.y0, lo, hi);
            const float* bottom = across(row.y1, lo, hi);
            const float* c0 = &next.colour[0](0, y);
            const float* c1 = &next.colour[1](0, y);
            const float* c2 = &next.colour[2](0, y);
            // Every pixel of the range is worked out, and the unknown ones take theirs: no
            // branch in the loop, so it runs in vector lanes.
#pragma omp simd
            for (int x = lo; x < hi; ++x) {
                const auto at = static_cast<std::size_t>(x);
                const float t[4] = {top[at], top[stride + at], top[2 * stride + at],
                                    top[3 * stride + at]};
                const float b[4] = {bottom[at], bottom[stride + at], bottom[2 * stride + at],
                                    bottom[3 * stride + at]};
                const float c[3] = {c0[x], c1[x], c2[x]};
                const float solved = AlphaFits::Down(t, b, row.ty, c);
                out[x] = l[x] == kUnknown ? solved : out[x];
            }
        }
    }
    guard.Rethrow();
}

// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

} // namespace velorin::lib
