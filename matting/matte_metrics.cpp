// SPDX-License-Identifier: MIT
#include "matting/matte_metrics.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <numbers>
#include <omp.h>

namespace velorin::matting {

namespace {

constexpr int kLevels = 10; // connectivity thresholds 0.1, 0.2, ..., 1.0
constexpr double kLevelStep = 0.1;
// Rows per task of the gradients and the sums. Fixed, so that the order in which the sums are
// added never depends on the number of threads.
constexpr int kStripRows = 32;

std::size_t Size(int v) {
    return static_cast<std::size_t>(v);
}

// Runs body(i) for i in [0, n) on OpenMP's threads, on this one alone for a small picture (a
// team costs more than it saves there). A task that throws (out of memory) stops the others
// from starting; the failure is thrown again here, outside the parallel region.
template <typename Body> void ParallelFor(int n, std::size_t pixels, Body body) {
    constexpr std::size_t kPixelsForThreads = 1 << 16;
    const int team = pixels < kPixelsForThreads ? 1 : std::min(n, omp_get_max_threads());
    std::atomic<bool> failed = false;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (team > 1)
    for (int i = 0; i < n; ++i) {
        try {
            if (!failed.load(std::memory_order_relaxed)) {
                body(i);
            }
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        throw std::bad_alloc();
    }
}

struct Kernels {
    std::vector<double> g;  // the Gaussian
    std::vector<double> dg; // its first derivative
    double norm = 1;        // L2 norm of the 2-D kernel outer(g, dg)
    int half = 0;
};

Kernels MakeKernels(double sigma) {
    const double epsilon = 1e-2;
    Kernels k;
    k.half = static_cast<int>(std::ceil(
        sigma * std::sqrt(-2 * std::log(std::sqrt(2 * std::numbers::pi) * sigma * epsilon))));
    for (int u = -k.half; u <= k.half; ++u) {
        const double gu =
            std::exp(-u * u / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * std::numbers::pi));
        k.g.push_back(gu);
        k.dg.push_back(-u * gu / (sigma * sigma));
    }
    double gg = 0;
    double dd = 0;
    for (std::size_t i = 0; i < k.g.size(); ++i) {
        gg += k.g[i] * k.g[i];
        dd += k.dg[i] * k.dg[i];
    }
    k.norm = std::sqrt(gg * dd);
    return k;
}

// out[x - x0] = sum over j of k[j] * row[x + j - half], columns outside repeating the edge, for
// x in [x0, x1). Every pixel adds its taps in kernel order from 0, as a plain loop over the taps
// does, so the figures do not depend on how the loop runs.
void CorrelateRow(std::span<const double> row, const std::vector<double>& k, int x0, int x1,
                  std::span<double> out) {
    const auto width = static_cast<int>(row.size());
    const int half = static_cast<int>(k.size() / 2);
    const auto tap = [&](int x) {
        double sum = 0;
        for (std::size_t j = 0; j < k.size(); ++j) {
            sum += k[j] * row[Size(std::clamp(x + static_cast<int>(j) - half, 0, width - 1))];
        }
        return sum;
    };
    const int inner0 = std::clamp(half, x0, x1);
    const int inner1 = std::clamp(width - half, inner0, x1);
    for (int x = x0; x < inner0; ++x) {
        out[Size(x - x0)] = tap(x);
    }
    const std::span<double> inner = out.subspan(Size(inner0 - x0), Size(inner1 - inner0));
    std::fill(inner.begin(), inner.end(), 0.0);
    for (std::size_t j = 0; j < k.size(); ++j) {
        const double kj = k[j];
        const std::span<const double> in =
            row.subspan(Size(inner0 + static_cast<int>(j) - half), inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) {
            inner[i] += kj * in[i];
        }
    }
    for (int x = inner1; x < x1; ++x) {
        out[Size(x - x0)] = tap(x);
    }
}

// out[i] = sum over j of k[j] * rows[j][i] for i in [0, n), taps in kernel order.
void CorrelateColumns(const std::vector<std::span<const double>>& rows,
                      const std::vector<double>& k, std::span<double> out) {
    std::fill(out.begin(), out.end(), 0.0);
    for (std::size_t j = 0; j < k.size(); ++j) {
        const double kj = k[j];
        const std::span<const double> in = rows[j];
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] += kj * in[i];
        }
    }
}

// Rows or columns [first, last).
struct Range {
    int first = 0;
    int last = 0;
};

// The two gradient components of a plane over columns [x0, x1) of one strip of rows: the
// horizontal passes of the strip's rows and the kernel's reach around it, then a row's vertical
// passes on request.
class GradientStrip {
public:
    GradientStrip(const GreyPlane& plane, const Kernels& kernels)
        : m_Plane(plane), m_Kernels(kernels), m_Rows(kernels.g.size()) {}

    void Load(Range rows, Range columns) {
        const int y0 = rows.first;
        const int y1 = rows.last;
        const int x0 = columns.first;
        const int x1 = columns.last;
        const int half = m_Kernels.half;
        m_First = std::max(0, y0 - half);
        m_Last = std::min(m_Plane.height, y1 + half);
        m_X0 = x0;
        m_Columns = x1 - x0;
        const std::size_t cells = Size(m_Last - m_First) * Size(m_Columns);
        m_Smoothed.resize(cells);
        m_Derived.resize(cells);
        for (int r = m_First; r < m_Last; ++r) {
            const auto row = std::span(m_Plane.values)
                                 .subspan(Size(r) * Size(m_Plane.width), Size(m_Plane.width));
            const std::size_t at = Size(r - m_First) * Size(m_Columns);
            CorrelateRow(row, m_Kernels.g, x0, x1,
                         std::span(m_Smoothed).subspan(at, Size(m_Columns)));
            CorrelateRow(row, m_Kernels.dg, x0, x1,
                         std::span(m_Derived).subspan(at, Size(m_Columns)));
        }
    }

    // gx and gy (not yet divided by the norm) of row y over columns [x0, x1) of the loaded ones.
    void Row(int y, Range columns, std::span<double> gx, std::span<double> gy) {
        const int x0 = columns.first;
        const int x1 = columns.last;
        const int half = m_Kernels.half;
        const auto rowsOf = [&](const std::vector<double>& pass) {
            for (std::size_t j = 0; j < m_Rows.size(); ++j) {
                const int r = std::clamp(y + static_cast<int>(j) - half, 0, m_Plane.height - 1);
                m_Rows[j] = std::span(pass).subspan(
                    Size(r - m_First) * Size(m_Columns) + Size(x0 - m_X0), Size(x1 - x0));
            }
        };
        // outer(g, dg) differentiates along x and smooths along y; its transpose the other way.
        rowsOf(m_Derived);
        CorrelateColumns(m_Rows, m_Kernels.g, gx.first(Size(x1 - x0)));
        rowsOf(m_Smoothed);
        CorrelateColumns(m_Rows, m_Kernels.dg, gy.first(Size(x1 - x0)));
    }

private:
    const GreyPlane& m_Plane;
    const Kernels& m_Kernels;
    std::vector<std::span<const double>> m_Rows;
    int m_First = 0;
    int m_Last = 0;
    int m_X0 = 0;
    int m_Columns = 0;
    std::vector<double> m_Smoothed; // rows [m_First, m_Last) passed along x with g
    std::vector<double> m_Derived;  // and with dg
};

int StripCount(int height) {
    return (height + kStripRows - 1) / kStripRows;
}

// Pixel i lies in the largest component at threshold (k + 1) * 0.1 when bit i of bits[k] is set.
struct Connectivity {
    std::array<std::vector<std::uint64_t>, kLevels> bits;

    // The highest threshold at which pixel i still lies in the largest component, the level
    // before the first one it is cut off at; 1 if it never is.
    double Level(std::size_t i) const {
        const std::size_t word = i / 64;
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        for (int k = 0; k < kLevels; ++k) {
            if ((bits[Size(k)][word] & bit) == 0) {
                return k * kLevelStep;
            }
        }
        return 1.0;
    }
};

void SetBits(std::vector<std::uint64_t>& bits, std::size_t begin, std::size_t end) {
    while (begin < end && begin % 64 != 0) {
        bits[begin / 64] |= std::uint64_t{1} << (begin % 64);
        ++begin;
    }
    for (; begin + 64 <= end; begin += 64) {
        bits[begin / 64] = ~std::uint64_t{0};
    }
    for (; begin < end; ++begin) {
        bits[begin / 64] |= std::uint64_t{1} << (begin % 64);
    }
}

// The largest 4-connected component of (passed >= level), of equal sizes the one met first in
// row order, as bits. Runs of a row join the runs they overlap in the row above; a run's root
// is always the first run of its component, so the component met first has the lowest root.
void LargestComponent(const std::vector<std::uint8_t>& passed, int width, int height, int level,
                      std::vector<std::uint64_t>& bits) {
    struct Run {
        int x0;
        int x1; // one past the last pixel
    };

    std::vector<Run> runs;
    std::vector<std::size_t> rowStart(Size(height) + 1, 0);
    std::vector<std::uint32_t> parent;
    const auto find = [&parent](std::uint32_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    const auto join = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t ra = find(a);
        const std::uint32_t rb = find(b);
        parent[std::max(ra, rb)] = std::min(ra, rb);
    };
    for (int y = 0; y < height; ++y) {
        rowStart[Size(y)] = runs.size();
        const auto row = std::span(passed).subspan(Size(y) * Size(width), Size(width));
        for (int x = 0; x < width;) {
            while (x < width && row[Size(x)] < level) {
                ++x;
            }
            if (x == width) {
                break;
            }
            const int start = x;
            while (x < width && row[Size(x)] >= level) {
                ++x;
            }
            parent.push_back(static_cast<std::uint32_t>(runs.size()));
            runs.push_back({start, x});
        }
        if (y == 0) {
            continue;
        }
        std::size_t above = rowStart[Size(y) - 1];
        const std::size_t aboveEnd = rowStart[Size(y)];
        for (std::size_t here = aboveEnd; here < runs.size() && above < aboveEnd;) {
            if (runs[above].x0 < runs[here].x1 && runs[here].x0 < runs[above].x1) {
                join(static_cast<std::uint32_t>(above), static_cast<std::uint32_t>(here));
            }
            if (runs[above].x1 < runs[here].x1) {
                ++above;
            } else {
                ++here;
            }
        }
    }
    rowStart[Size(height)] = runs.size();
    // Parents point to lower runs, so one pass in order leaves every run with its root.
    std::vector<std::uint64_t> sizes(runs.size(), 0);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        parent[i] = parent[parent[i]];
        sizes[parent[i]] += static_cast<std::uint64_t>(runs[i].x1 - runs[i].x0);
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        if (sizes[i] > sizes[best]) {
            best = i;
        }
    }
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = rowStart[Size(y)]; i < rowStart[Size(y) + 1]; ++i) {
            if (parent[i] == best) {
                const std::size_t base = Size(y) * Size(width);
                SetBits(bits, base + Size(runs[i].x0), base + Size(runs[i].x1));
            }
        }
    }
}

Connectivity FindConnectivity(const GreyPlane& a, const GreyPlane& gt) {
    const std::size_t pixels = a.values.size();
    // The number of thresholds both values reach: pixel i is in the mask of threshold k * 0.1
    // exactly when passed[i] >= k.
    std::vector<std::uint8_t> passed(pixels);
    ParallelFor(StripCount(a.height), a.values.size(), [&](int s) {
        const std::size_t begin = Size(s * kStripRows) * Size(a.width);
        const std::size_t end = Size(std::min(a.height, (s + 1) * kStripRows)) * Size(a.width);
        for (std::size_t i = begin; i < end; ++i) {
            // Both reach t exactly when the lower one does. A first guess from the product, then
            // the comparisons with k * step themselves (not a running sum: the thresholds are the
            // same doubles as 0.1 * k).
            const double m = std::min(a.values[i], gt.values[i]);
            int n = m > 0 ? static_cast<int>(std::min(m * kLevels, double{kLevels})) : 0;
            while (n < kLevels && m >= (n + 1) * kLevelStep) {
                ++n;
            }
            while (n > 0 && m < n * kLevelStep) {
                --n;
            }
            passed[i] = static_cast<std::uint8_t>(n);
        }
    });
    Connectivity c;
    for (std::vector<std::uint64_t>& b : c.bits) {
        b.assign((pixels + 63) / 64, 0);
    }
    ParallelFor(kLevels, pixels, [&](int k) {
        LargestComponent(passed, a.width, a.height, k + 1, c.bits.at(Size(k)));
    });
    return c;
}

struct Sums {
    double sad = 0;
    double squares = 0;
    double grad = 0;
    double conn = 0;
    std::size_t unknown = 0;
};

} // namespace

std::vector<double> GradientMagnitude(const GreyPlane& a, double sigma) {
    const Kernels kernels = MakeKernels(sigma);
    std::vector<double> magnitude(a.values.size());
    const auto width = Size(a.width);
    ParallelFor(StripCount(a.height), a.values.size(), [&](int s) {
        const int y0 = s * kStripRows;
        const int y1 = std::min(a.height, y0 + kStripRows);
        GradientStrip strip(a, kernels);
        strip.Load({y0, y1}, {0, a.width});
        std::vector<double> gx(width);
        std::vector<double> gy(width);
        for (int y = y0; y < y1; ++y) {
            strip.Row(y, {0, a.width}, gx, gy);
            for (std::size_t x = 0; x < width; ++x) {
                magnitude[Size(y) * width + x] =
                    std::hypot(gx[x] / kernels.norm, gy[x] / kernels.norm);
            }
        }
    });
    return magnitude;
}

std::vector<double> ConnectivityLevels(const GreyPlane& a, const GreyPlane& gt) {
    const Connectivity c = FindConnectivity(a, gt);
    std::vector<double> level(a.values.size());
    for (std::size_t i = 0; i < level.size(); ++i) {
        level[i] = c.Level(i);
    }
    return level;
}

MatteErrors ScoreMatte(const GreyPlane& a, const GreyPlane& gt,
                       std::span<const std::uint8_t> trimap) {
    const double theta = 0.15;
    const auto phi = [theta](double x, double l) {
        const double d = x - l;
        return d >= theta ? 1 - d : 1.0;
    };
    const int width = a.width;
    const int height = a.height;
    const Kernels kernels = MakeKernels(1.4);
    const Connectivity connectivity = FindConnectivity(a, gt);
    // Only the unknown pixels are scored: a strip's gradients are worked out over the tiles of
    // columns that hold unknown pixels in its rows, and there only on rows that hold some.
    constexpr int kTileColumns = 128;
    const int tiles = (width + kTileColumns - 1) / kTileColumns;
    const int strips = StripCount(height);
    std::vector<Sums> partial(Size(strips));
    ParallelFor(strips, a.values.size(), [&](int s) {
        const int y0 = s * kStripRows;
        const int y1 = std::min(height, y0 + kStripRows);
        std::vector<bool> used(Size(tiles), false);
        for (int y = y0; y < y1; ++y) {
            const auto row = trimap.subspan(Size(y) * Size(width), Size(width));
            for (int x = 0; x < width; ++x) {
                if (IsUnknown(row[Size(x)])) {
                    used[Size(x / kTileColumns)] = true;
                    x = (x / kTileColumns + 1) * kTileColumns - 1;
                }
            }
        }
        GradientStrip stripA(a, kernels);
        GradientStrip stripGt(gt, kernels);
        std::vector<double> gxA;
        std::vector<double> gyA;
        std::vector<double> gxGt;
        std::vector<double> gyGt;
        Sums& sums = partial[Size(s)];
        for (int t0 = 0; t0 < tiles;) {
            if (!used[Size(t0)]) {
                ++t0;
                continue;
            }
            int t1 = t0 + 1;
            while (t1 < tiles && used[Size(t1)]) {
                ++t1;
            }
            const int x0 = t0 * kTileColumns;
            const int x1 = std::min(width, t1 * kTileColumns);
            t0 = t1;
            stripA.Load({y0, y1}, {x0, x1});
            stripGt.Load({y0, y1}, {x0, x1});
            for (std::vector<double>* v : {&gxA, &gyA, &gxGt, &gyGt}) {
                v->resize(Size(x1 - x0));
            }
            for (int y = y0; y < y1; ++y) {
                const std::size_t rowStart = Size(y) * Size(width);
                const auto row = trimap.subspan(rowStart, Size(width));
                if (std::none_of(row.begin() + x0, row.begin() + x1, IsUnknown)) {
                    continue;
                }
                stripA.Row(y, {x0, x1}, gxA, gyA);
                stripGt.Row(y, {x0, x1}, gxGt, gyGt);
                for (int x = x0; x < x1; ++x) {
                    if (!IsUnknown(row[Size(x)])) {
                        continue;
                    }
                    const std::size_t i = rowStart + Size(x);
                    const auto c = Size(x - x0);
                    ++sums.unknown;
                    const double d = a.values[i] - gt.values[i];
                    sums.sad += std::abs(d);
                    sums.squares += d * d;
                    const double dGrad = std::hypot(gxA[c] / kernels.norm, gyA[c] / kernels.norm) -
                                         std::hypot(gxGt[c] / kernels.norm, gyGt[c] / kernels.norm);
                    sums.grad += dGrad * dGrad;
                    const double l = connectivity.Level(i);
                    sums.conn += std::abs(phi(a.values[i], l) - phi(gt.values[i], l));
                }
            }
        }
    });
    Sums total;
    for (const Sums& p : partial) {
        total.sad += p.sad;
        total.squares += p.squares;
        total.grad += p.grad;
        total.conn += p.conn;
        total.unknown += p.unknown;
    }
    MatteErrors e;
    e.sad = total.sad / 1000;
    e.mse = total.unknown > 0 ? total.squares / static_cast<double>(total.unknown) : 0.0;
    e.grad = total.grad / 1000;
    e.conn = total.conn / 1000;
    return e;
}

std::string ErrorsText(const MatteErrors& errors) {
    std::array<char, 192> line{};
    // snprintf cuts off at the array's size and still ends the text with a zero, which the
    // conversion to a string below relies on.
    std::snprintf(line.data(), line.size(), "sad %.4f  mse %.6f  grad %.4f  conn %.4f", errors.sad,
                  errors.mse, errors.grad, errors.conn);
    return line.data();
}

} // namespace velorin::matting
