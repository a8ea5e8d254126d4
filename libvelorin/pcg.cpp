// SPDX-License-Identifier: MIT
#include "libvelorin/pcg.h"

#include "libvelorin/dispatch.h"
#include "libvelorin/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace velorin::lib {

// The kernels walk flat planes and stencil records through raw pointers and precomputed
// offsets, within the planes' borders; the sanitizer run checks those bounds.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)
namespace {

// Fixed-order sum of per-row partial sums: the same bits for any number of threads.
double Total(const std::vector<double>& rows) {
    double sum = 0.0;
    for (const double v : rows) {
        sum += v;
    }
    return sum;
}

// Sum over the slots of body(first, last), one call per group, in a fixed order: per-group
// partial sums added group by group, the same bits for any number of threads.
template <class Body>
double ForGroups(const CompactStencil& a, std::vector<double>& parts, Body&& body) {
    const std::size_t n = a.Slots();
#pragma omp parallel num_threads(Team(n, kRunCellsPerThread))
    {
        const auto [first, last] =
            GroupShare(parts.size(), omp_get_thread_num(), omp_get_num_threads());
        for (std::size_t g = first; g < last; ++g) {
            parts[g] = body(g * kGroup, std::min(n, (g + 1) * kGroup));
        }
    }
    return Total(parts);
}

constexpr std::size_t kLanes = CompactStencil::kLanes;

// The slots of one block, lane by lane.
using Block = float __attribute__((vector_size(kLanes * sizeof(float))));

// Sum of term(s) over the slots [s0, s1) of one group (whole blocks): slot s adds into
// accumulator s % kLanes, and the accumulators are added in a fixed tree, as the stencil kernels
// add x * y; vectorised or not, the same bits.
template <class Term>
__attribute__((always_inline)) inline double GroupSum(std::size_t s0, std::size_t s1, Term&& term) {
    double lane[kLanes] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (std::size_t s = s0; s < s1; s += kLanes) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            lane[l] += term(s + l);
        }
    }
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) +
           ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// The per-slot and per-pixel arrays one thread's share of a CG iteration reads and writes.
struct CgArrays {
    const std::ptrdiff_t* __restrict at;
    float* __restrict xs;
    float* __restrict rs;
    float* __restrict ps;
    const float* __restrict qs;
    const float* __restrict ds;
    std::size_t n;
};

// r -= step q over groups [first, last), each group's sum of r . (invDiag r) into sums.
struct Residual {
    template <bool kWide>
    VELORIN_KERNEL_RUN void Run(const CgArrays& c, std::size_t first, std::size_t last, float step,
                                double* sums) {
        for (std::size_t g = first; g < last; ++g) {
            sums[g] = GroupSum(g * kGroup, std::min(c.n, (g + 1) * kGroup), [&](std::size_t s) {
                const float rs1 = c.rs[s] - step * c.qs[s];
                c.rs[s] = rs1;
                return static_cast<double>(rs1) * static_cast<double>(c.ds[s] * rs1);
            });
        }
    }
};

// x moves along the old direction, then the direction is renewed, over blocks [b0, b1).
struct Move {
    // NOLINTBEGIN(bugprone-easily-swappable-parameters): a range of blocks, then two scalars
    template <bool kWide>
    VELORIN_KERNEL_RUN void Run(const CgArrays& c, std::size_t b0, std::size_t b1, float step,
                                float beta) {
        // NOLINTEND(bugprone-easily-swappable-parameters)
        for (std::size_t blk = b0; blk < b1; ++blk) {
            Block xb;
            Block pb;
            Block rb;
            Block db;
            std::memcpy(&xb, c.xs + c.at[blk], sizeof(Block));
            std::memcpy(&pb, c.ps + c.at[blk], sizeof(Block));
            std::memcpy(&rb, c.rs + blk * kLanes, sizeof(Block));
            std::memcpy(&db, c.ds + blk * kLanes, sizeof(Block));
            xb += step * pb;
            pb = db * rb + beta * pb;
            std::memcpy(c.xs + c.at[blk], &xb, sizeof(Block));
            std::memcpy(c.ps + c.at[blk], &pb, sizeof(Block));
        }
    }
};

} // namespace

// Jacobi-preconditioned CG on the unknown pixels, by slot (slot s is the pixel
// a.block[s / kLanes] + s % kLanes; invDiag, r and q are per slot). Slots that are not unknown
// pixels have invDiag 0, so their direction stays 0 and their value in x unchanged; x holds the
// known values and the start.
PcgReport Pcg(const CompactStencil& a, const Plane<float>& b,
              const UninitialisedVector<float>& invDiag, int iterations, float tolerance,
              Plane<float>& x) {
    const std::size_t n = a.Slots();
    UninitialisedVector<float> r(n);
    UninitialisedVector<float> q(n);
    Plane<float> p(x.Width(), x.Height());
    std::vector<double> parts(Groups(n));
    const std::ptrdiff_t* __restrict at = a.block.data();
    float* __restrict xs = x.Data();
    float* __restrict rs = r.data();
    float* __restrict ps = p.Data();
    float* __restrict qs = q.data();
    const float* __restrict bs = b.Data();
    const float* __restrict ds = invDiag.data();

    ApplyStencil(a, x, qs, parts);
    double rz = ForGroups(a, parts, [&](std::size_t s0, std::size_t s1) {
        return GroupSum(s0, s1, [&](std::size_t s) {
            const std::ptrdiff_t i = at[s / kLanes] + static_cast<std::ptrdiff_t>(s % kLanes);
            rs[s] = bs[i] - qs[s];
            ps[i] = ds[s] * rs[s];
            return static_cast<double>(rs[s]) * static_cast<double>(ps[i]);
        });
    });
    const double stop = rz * static_cast<double>(tolerance) * static_cast<double>(tolerance);
    // One team for all iterations, a barrier after each pass; every thread adds up the per-group
    // sums itself, in the same order, so all take the same steps and stop together. The two
    // sums of an iteration go to separate arrays, since a fast thread may start filling the
    // second while others still read the first.
    std::vector<double> others(parts.size());
    const CgArrays arrays{at, xs, rs, ps, qs, ds, n};
    const bool wide = UseAvx2();
    PcgReport report;
#pragma omp parallel num_threads(Team(n, kRunCellsPerThread))
    {
        const auto [first, last] =
            GroupShare(parts.size(), omp_get_thread_num(), omp_get_num_threads());
        const std::size_t b0 = first * kGroup / kLanes;
        const std::size_t b1 = std::min(n, last * kGroup) / kLanes;
        double rzAll = rz;
        int it = 0;
        for (; it < iterations && rzAll > stop && rzAll > 0.0; ++it) {
            ApplyStencilGroups(a, p, qs, first, last, parts);
#pragma omp barrier
            const double pq = Total(parts);
            if (!(pq > 0.0)) {
                break;
            }
            const auto step = static_cast<float>(rzAll / pq);
            Dispatch<Residual>(wide, arrays, first, last, step, others.data());
#pragma omp barrier
            const double rzNext = Total(others);
            const auto beta = static_cast<float>(rzNext / rzAll);
            rzAll = rzNext;
            Dispatch<Move>(wide, arrays, b0, b1, step, beta);
#pragma omp barrier
        }
        // Every thread took the same steps; one tells.
        if (omp_get_thread_num() == 0) {
            report.iterations = it;
            report.residual = rz > 0.0 ? std::sqrt(rzAll / rz) : 0.0;
            report.threads = omp_get_num_threads();
        }
    }
    return report;
}

// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

} // namespace velorin::lib
