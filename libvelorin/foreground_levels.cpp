// SPDX-License-Identifier: MIT
#include "libvelorin/foreground_levels.h"

#include "libvelorin/parallel.h"
#include "libvelorin/region_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace velorin::lib::foreground {

// The level loops walk rows through raw pointers; the sanitizer run checks bounds.
// NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic)

int TeamFor(int width, int height) {
    // Both factors are widened before the multiplication, so the pixel count is formed in size_t
    // and not in int.
    return Team(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

namespace {

// Offsets of the stored runs in row order, planes allocated, the cells beside each run zeroed.
void Allocate(Level& l) {
    std::ptrdiff_t cells = 0;
    for (auto& row : l.stored) {
        for (Run& run : row) {
            // Each run takes its pixels plus two border cells, and its offset skips the first of
            // them. Runs of 3 and 2 pixels get offsets 1 and 6 and need 9 cells: 0 and 4 border
            // the first run, 5 and 8 the second. Neighbouring runs share no border cell.
            run.offset = cells + 1;
            cells += run.x1 - run.x0 + 2;
        }
    }
    for (auto& plane : l.planes) {
        plane.resize(static_cast<std::size_t>(cells));
        // Only the border cells are written here. The cells of the pixels themselves are left to
        // the callers, and F's and B's to Upsample or the solve.
        for (const auto& row : l.stored) {
            for (const Run& run : row) {
                plane[static_cast<std::size_t>(run.offset - 1)] = 0.0f;
                plane[static_cast<std::size_t>(run.offset + run.x1 - run.x0)] = 0.0f;
            }
        }
    }
}

// A level whose every pixel is stored and active.
Level DenseLevel(int width, int height) {
    Level l;
    l.width = width;
    l.height = height;
    // One run per row, starting at x 0. HalfLevel, Coarser and Upsample rely on this when they
    // take a row's run [0] without looking further.
    l.stored.assign(static_cast<std::size_t>(height), {Run{0, width, 0}});
    // Copied before Allocate sets the offsets, so active runs keep offset 0. At needs the stored
    // run that contains the pixel, not the active one.
    l.active = l.stored;
    Allocate(l);
    return l;
}

// Runs of a row of bytes where `inside(value)` holds.
template <class Inside>
void RunsOf(std::span<const std::uint8_t> row, Inside inside, std::vector<Run>& runs) {
    runs.clear();
    const int w = static_cast<int>(row.size());
    for (int x = 0; x < w;) {
        if (!inside(row[static_cast<std::size_t>(x)])) {
            ++x;
            continue;
        }
        // The runs are maximal, non-empty and half-open. A row 3 1 1 3 1 tested for d <= 1 gives
        // [1, 3) and [4, 5). Their offset stays 0 until Allocate.
        const int x0 = x;
        while (x < w && inside(row[static_cast<std::size_t>(x)])) {
            ++x;
        }
        runs.push_back(Run{x0, x, 0});
    }
}

// Chebyshev distance from each pixel of a w x h grid to the nearest seed (a 0 in `seeds`, whose
// other cells hold `cap`), capped at `cap`: along the row, then over rows.
UninitialisedVector<std::uint8_t> Distances(const UninitialisedVector<std::uint8_t>& seeds, int w,
                                            int h, int cap) {
    const auto uw = static_cast<std::size_t>(w);
    UninitialisedVector<std::uint8_t> across(seeds.size());
    UninitialisedVector<std::uint8_t> distance(seeds.size());
#pragma omp parallel num_threads(TeamFor(w, h))
    {
#pragma omp for schedule(static)
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* seed = seeds.data() + static_cast<std::size_t>(y) * uw;
            std::uint8_t* out = across.data() + static_cast<std::size_t>(y) * uw;
            std::memcpy(out, seed, uw);
            // The tests read the seed row and not `out`, so each step finds seeds exactly d pixels
            // away. Stopping at cap - 1 is enough, as cells without a nearer seed already hold
            // cap.
            for (int d = 1; d < cap; ++d) {
                const auto v = static_cast<std::uint8_t>(d);
                for (int x = 0; x + d < w; ++x) {
                    out[x] = seed[x + d] == 0 ? std::min(out[x], v) : out[x];
                }
                for (int x = d; x < w; ++x) {
                    out[x] = seed[x - d] == 0 ? std::min(out[x], v) : out[x];
                }
            }
        }
#pragma omp for schedule(static)
        // This pass reads rows of `across` that other threads wrote, so it depends on the barrier
        // that ends the loop before it. Adding nowait there would break it.
        for (int y = 0; y < h; ++y) {
            std::uint8_t* out = distance.data() + static_cast<std::size_t>(y) * uw;
            std::memcpy(out, across.data() + static_cast<std::size_t>(y) * uw, uw);
            for (int d = 1; d < cap; ++d) {
                const auto v = static_cast<std::uint8_t>(d);
                for (const int yy : {y - d, y + d}) {
                    if (yy < 0 || yy >= h) {
                        continue;
                    }
                    // `other` already holds the distance along row yy, and the Chebyshev distance
                    // is the larger of the two axes. A seed 2 columns and 3 rows away gives max(2,
                    // 3) = 3, if cap is above that.
                    const std::uint8_t* other = across.data() + static_cast<std::size_t>(yy) * uw;
                    for (int x = 0; x < w; ++x) {
                        out[x] = std::min(out[x], std::max(other[x], v));
                    }
                }
            }
        }
    }
    return distance;
}

} // namespace

// One distance map serves both sets of runs: its pixels up to `reach` become active and those up
// to reach + 1 stored. The runs must be final before Allocate lays out the planes, and the planes
// must exist before the last loop copies photo and α into them. F and B are not filled here.
bool FullLevel(const ForegroundInput& in, int reach, Level& l) {
    const int w = in.width;
    const int h = in.height;
    const auto uw = static_cast<std::size_t>(w);
    // Distances are kept in bytes, so reach + 2 must not exceed 255.
    const int cap = reach + 2; // distances beyond reach + 1 all read as cap
    UninitialisedVector<std::uint8_t> seeds(uw * static_cast<std::size_t>(h));
    int fractional = 0;
    const int team = TeamFor(w, h);
#pragma omp parallel for schedule(static) num_threads(team) reduction(+ : fractional)
    for (int y = 0; y < h; ++y) {
        const unsigned char* a = in.Alpha(y);
        std::uint8_t* out = seeds.data() + static_cast<std::size_t>(y) * uw;
        for (int x = 0; x < w; ++x) {
            out[x] = static_cast<std::uint8_t>(Mixed(a[x]) ? 0 : cap);
            fractional += Mixed(a[x]) ? 1 : 0;
        }
    }
    // The level is left untouched in this case, so the caller must not use it as a full-size
    // level.
    if (fractional == 0) {
        return false;
    }
    const UninitialisedVector<std::uint8_t> distance = Distances(seeds, w, h, cap);
    l.width = w;
    l.height = h;
    l.stored.resize(static_cast<std::size_t>(h));
    l.active.resize(static_cast<std::size_t>(h));
    // An exception must not leave an OpenMP region, so the rows run inside the guard and Rethrow
    // follows the loop.
    RegionGuard guard; // the rows' runs allocate
#pragma omp parallel for schedule(static) num_threads(team)
    for (int y = 0; y < h; ++y) {
        guard.Run([&] {
            const std::span<const std::uint8_t> row(
                distance.data() + static_cast<std::size_t>(y) * uw, uw);
            const auto uy = static_cast<std::size_t>(y);
            // Distances of adjacent pixels differ by at most 1, so every neighbour of an active
            // pixel that lies in the image is stored. With reach 2, distances 0 to 2 are active, 3
            // is stored only and 4 is neither. Each active run therefore lies within a single
            // stored run.
            RunsOf(
                row, [reach](std::uint8_t d) { return d <= reach + 1; }, l.stored[uy]);
            RunsOf(
                row, [reach](std::uint8_t d) { return d <= reach; }, l.active[uy]);
        });
    }
    guard.Rethrow();
    Allocate(l);
#pragma omp parallel for schedule(static) num_threads(team)
    for (int y = 0; y < h; ++y) {
        const unsigned char* px = in.Pixels(y);
        const unsigned char* a = in.Alpha(y);
        for (const Run& run : l.stored[static_cast<std::size_t>(y)]) {
            std::array<float*, kAlpha + 1> dst{};
            for (int p = 0; p <= kAlpha; ++p) {
                // A run's pixels are contiguous in each plane, so one pointer per plane, indexed
                // by x - x0, covers the whole run.
                dst[static_cast<std::size_t>(p)] = l.At(p, run, run.x0);
            }
            for (int x = run.x0; x < run.x1; ++x) {
                const std::ptrdiff_t i = x - run.x0;
                const unsigned char* c = px + std::ptrdiff_t{3} * x;
                dst[0][i] = c[0];
                dst[1][i] = c[1];
                dst[2][i] = c[2];
                dst[kAlpha][i] = static_cast<float>(a[x]) * (1.0f / 255.0f);
            }
        }
    }
    return true;
}

// The level of half the size, 2x2 means of the caller's photo and matte (of the pixels present
// at an odd edge).
Level HalfLevel(const ForegroundInput& in) {
    Level l = DenseLevel((in.width + 1) / 2, (in.height + 1) / 2);
#pragma omp parallel for schedule(static) num_threads(TeamFor(in.width, in.height))
    for (int y = 0; y < l.height; ++y) {
        const Run& run = l.stored[static_cast<std::size_t>(y)][0];
        // At an odd height the last row is paired with itself: with 5 rows, y = 2 reads row 4
        // twice. The sum of four then still gives the mean of the pixels present. x1 does the same
        // for the columns.
        const int y1 = std::min(2 * y + 1, in.height - 1);
        const unsigned char* p0 = in.Pixels(2 * y);
        const unsigned char* p1 = in.Pixels(y1);
        const unsigned char* a0 = in.Alpha(2 * y);
        const unsigned char* a1 = in.Alpha(y1);
        for (int x = 0; x < l.width; ++x) {
            const int x0 = 2 * x;
            const int x1 = std::min(x0 + 1, in.width - 1);
            for (int c = 0; c < kChannels; ++c) {
                const int sum = p0[3 * x0 + c] + p0[3 * x1 + c] + p1[3 * x0 + c] + p1[3 * x1 + c];
                *l.At(c, run, x) = 0.25f * static_cast<float>(sum);
            }
            // Dividing by 4 and by 255 in one factor brings α to 0..1: bytes 255, 255, 0, 0 sum to
            // 510 and give 0.5.
            const int sum = a0[x0] + a0[x1] + a1[x0] + a1[x1];
            *l.At(kAlpha, run, x) = static_cast<float>(sum) * (0.25f / 255.0f);
        }
    }
    return l;
}

// The next smaller level of a dense level.
Level Coarser(const Level& fine) {
    Level l = DenseLevel((fine.width + 1) / 2, (fine.height + 1) / 2);
#pragma omp parallel for schedule(static) num_threads(TeamFor(fine.width, fine.height))
    for (int y = 0; y < l.height; ++y) {
        const Run& run = l.stored[static_cast<std::size_t>(y)][0];
        const Run& r0 = fine.stored[std::size_t{2} * static_cast<std::size_t>(y)][0];
        const Run& r1 =
            fine.stored[static_cast<std::size_t>(std::min(2 * y + 1, fine.height - 1))][0];
        // Only the photo and α are carried down. The F and B planes of the new level hold no
        // values yet.
        for (int p = 0; p <= kAlpha; ++p) {
            const float* f0 = fine.At(p, r0, 0);
            const float* f1 = fine.At(p, r1, 0);
            float* out = l.At(p, run, 0);
            for (int x = 0; x < l.width; ++x) {
                const int x0 = 2 * x;
                const int x1 = std::min(x0 + 1, fine.width - 1);
                out[x] = 0.25f * ((f0[x0] + f0[x1]) + (f1[x0] + f1[x1]));
            }
        }
    }
    return l;
}

// F and B of every stored pixel of `fine` from the nearest pixel of the dense `coarse`.
void Upsample(const Level& coarse, Level& fine) {
#pragma omp parallel for schedule(static) num_threads(TeamFor(fine.width, fine.height))
    for (int y = 0; y < fine.height; ++y) {
        // Halving rounds up, so y / 2 is always a row of a coarse level made from this size: for 5
        // fine rows, y = 4 reads row 2 of 3.
        const Run& source = coarse.stored[static_cast<std::size_t>(y / 2)][0];
        for (const Run& run : fine.stored[static_cast<std::size_t>(y)]) {
            // Photo and α of `fine` stay as they are, as do the zero cells beside its runs, since
            // only [x0, x1) is written.
            for (int p = kFg; p < kPlaneCount; ++p) {
                const float* in = coarse.At(p, source, 0);
                float* out = fine.At(p, run, run.x0);
                for (int x = run.x0; x < run.x1; ++x) {
                    out[x - run.x0] = in[x / 2];
                }
            }
        }
    }
}

// Needs the stored runs of `full`, so FullLevel has to succeed first. Only the active runs are
// replaced: `half` keeps every pixel stored, and Upsample can still read it as a dense level.
void Narrow(Level& half, const Level& full, int reach) {
    const int w = half.width;
    const int h = half.height;
    const auto uw = static_cast<std::size_t>(w);
    // One threshold is taken from this map, so reach + 1 is enough to mark everything farther
    // away.
    const int cap = reach + 1;
    UninitialisedVector<std::uint8_t> seeds(uw * static_cast<std::size_t>(h));
#pragma omp parallel for schedule(static) num_threads(TeamFor(w, h))
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = seeds.data() + static_cast<std::size_t>(y) * uw;
        std::memset(out, cap, uw);
        // The bound leaves a single fine row under the last half row when the full height is odd.
        for (int fy = 2 * y; fy < std::min(2 * y + 2, full.height); ++fy) {
            for (const Run& run : full.stored[static_cast<std::size_t>(fy)]) {
                const int first = run.x0 / 2;
                // x1 - 1 is the run's last pixel. A run [3, 8) covers half pixels 3 / 2 = 1 to 7 /
                // 2 = 3, so first is 1 and count 3. Stored runs are never empty, so count is at
                // least 1.
                const int count = (run.x1 - 1) / 2 - first + 1;
                std::memset(out + first, 0, static_cast<std::size_t>(count));
            }
        }
    }
    const UninitialisedVector<std::uint8_t> distance = Distances(seeds, w, h, cap);
    RegionGuard guard; // the rows' runs allocate
#pragma omp parallel for schedule(static) num_threads(TeamFor(w, h))
    for (int y = 0; y < h; ++y) {
        guard.Run([&] {
            const std::span<const std::uint8_t> row(
                distance.data() + static_cast<std::size_t>(y) * uw, uw);
            // RunsOf clears the row's previous active runs first, and a row with nothing in reach
            // ends up with none.
            RunsOf(
                row, [reach](std::uint8_t d) { return d <= reach; },
                half.active[static_cast<std::size_t>(y)]);
        });
    }
    guard.Rethrow();
}

// NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)

} // namespace velorin::lib::foreground
