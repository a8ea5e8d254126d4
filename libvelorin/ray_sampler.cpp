// SPDX-License-Identifier: MIT
#include "libvelorin/ray_sampler.h"

#include "libvelorin/distance.h"
#include "libvelorin/parallel.h"
#include "libvelorin/region_guard.h"
#include "libvelorin/squarings.h"
#include "libvelorin/unmix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>

namespace velorin::lib {
namespace {

constexpr int kPhases = RaySettings::kPhases;
// Rays that walk side by side.
constexpr std::size_t kGang = 4;

// The pair costs' vectors: 4 lanes, which every x86-64 processor has.
using Quad = float __attribute__((vector_size(16)));
constexpr std::size_t kQuad = 4;
static_assert(kMaxRays % kQuad == 0);
constexpr float kMaxWalk = RaySettings::kMaxWalk;
static_assert(kMaxWalk * RaySettings::kDistanceScale * kMaxWalk * RaySettings::kDistanceScale >
                  24.0f * 0.6931472f,
              "rays must walk at least as far as a sample's confidence is resolvable");

// A step that lies within d of step i on a ray with the larger heading component `reach` is at
// most (d - kStepRounding) / reach further along: 1 pixel for the two rounded offsets (each
// within 1/2 of the exact one), and 0.01 against the float rounding of the distances.
constexpr double kStepRounding = 1.01;

// The distances a 4-bit code stands for: the code of a distance is the largest whose value does
// not exceed it, so a code still gives a lower bound, and 0 still means a pixel of the class.
// Far out, where the bound is coarse, the steps of a ray are far apart anyway; in exchange the
// map of both classes takes one byte a pixel and stays in the cache.
constexpr std::array<int, 16> kDistanceCode = {0,  1,  2,  3,  4,  5,  6,  8,
                                               10, 12, 16, 24, 32, 48, 64, 128};

// Steps of a walk (from t = 1 up to kMaxWalk): jumps to a step are stored in one byte.
constexpr int WalkSteps() {
    int n = 0;
    for (float t = 1.0f; t < kMaxWalk; t = NextRayStep(t)) {
        ++n;
    }
    return n;
}

static_assert(WalkSteps() < 255);

struct Sample {
    float colour[3];
    float distance;
};

} // namespace

RaySampler::RaySampler(const Input& input, Region region, const Plane<Label>& labels, int rays)
    : m_Input(input), m_Rays(std::clamp(rays, 0, kMaxRays)) {
    // Walk of every ray of every phase: the pixel offsets of its steps and their distances,
    // computed once so every pixel uses identical values.
    for (int phase = 0; phase < kPhases; ++phase) {
        for (int k = 0; k < m_Rays; ++k) {
            const double angle = 2.0 * std::numbers::pi * (k + phase / double(kPhases)) / m_Rays;
            const auto dx = static_cast<float>(std::cos(angle));
            const auto dy = static_cast<float>(std::sin(angle));
            Walk& walk = m_Walks[static_cast<std::size_t>(phase)][static_cast<std::size_t>(k)];
            walk.heading = {dx, dy};
            std::vector<Step> steps;
            for (float t = 1.0f; t < kMaxWalk; t = NextRayStep(t)) {
                steps.push_back({static_cast<std::int16_t>(std::floor(t * dx + 0.5f)),
                                 static_cast<std::int16_t>(std::floor(t * dy + 0.5f)), t});
            }
            m_Steps = static_cast<int>(steps.size());
            // With reach the larger of |dx| and |dy|, steps j with (t_j - t_i) * reach + 1 <= d
            // lie closer than d to step i in both coordinates (each rounded offset is within 1/2
            // of the exact one), so a ray at step i whose nearest sought pixel is d away goes on
            // at the first step past them.
            const float invReach = 1.0f / std::max(std::abs(dx), std::abs(dy));
            std::vector<std::uint8_t>& jumps = m_Jumps;
            const std::size_t first = jumps.size();
            jumps.resize(first + steps.size() * kDistanceCode.size());
            for (std::size_t i = 0; i < steps.size(); ++i) {
                // The limit grows with the code, so each code's scan goes on from the last's.
                std::size_t next = i + 1;
                for (std::size_t c = 0; c < kDistanceCode.size(); ++c) {
                    const int d = kDistanceCode[c];
                    if (d > 1) {
                        const float limit =
                            steps[i].t + static_cast<float>(d - kStepRounding) * invReach;
                        while (next < steps.size() && steps[next].t <= limit) {
                            ++next;
                        }
                    }
                    jumps[first + i * kDistanceCode.size() + c] =
                        static_cast<std::uint8_t>(next - i);
                }
            }
            for (std::size_t axis = 0; axis < 2; ++axis) {
                const auto offset = [&](std::size_t i) {
                    return std::abs(static_cast<int>(axis == 0 ? steps[i].dx : steps[i].dy));
                };
                // Entry d + 1 for d from -1 (already out) to the largest offset.
                std::vector<std::uint8_t>& beyond = walk.beyond[axis];
                beyond.assign(static_cast<std::size_t>(offset(steps.size() - 1)) + 2, 0);
                std::size_t i = 0;
                for (std::size_t d = 0; d + 1 < beyond.size(); ++d) {
                    while (i < steps.size() && offset(i) <= static_cast<int>(d)) {
                        ++i;
                    }
                    beyond[d + 1] = static_cast<std::uint8_t>(i);
                }
            }
            m_Path.insert(m_Path.end(), steps.begin(), steps.end());
        }
    }

    // Rays jump over the steps that lie closer than the nearest pixel of a class they seek,
    // inside the region and out: a distance map for each class, computed side by side, over the
    // region's expanded labels inside it and the trimap's outside. A ray outside a class's
    // bounding box and moving away from it stops seeking that class.
    constexpr Box kEmpty{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), -1, -1};
    const int team =
        Team(static_cast<std::size_t>(input.width) * static_cast<std::size_t>(input.height));
    std::array<Plane<std::uint8_t>, 2> to;
    RegionGuard guard; // the distance maps allocate
#pragma omp parallel for schedule(static, 1) num_threads(team)
    for (int c = 0; c < 2; ++c) {
        guard.Run([&] {
            const Label target = c == 1 ? kForeground : kBackground;
            Box box = kEmpty;
            const std::uint8_t trimapValue = c == 1 ? 255 : 0;
            to[static_cast<std::size_t>(c)] =
                DistanceTo(input.width, input.height, [&](int y, std::span<std::uint8_t> flags) {
                    const std::span<const std::uint8_t> trimap =
                        input.trimap.subspan(static_cast<std::size_t>(y * input.trimapStride),
                                             static_cast<std::size_t>(input.width));
                    const bool rowInside = y >= region.y0 && y < region.y0 + region.height;
                    const int x0 = rowInside ? region.x0 : input.width;
                    const int x1 = rowInside ? region.x0 + region.width : input.width;
                    for (int x = 0; x < x0; ++x) {
                        flags[static_cast<std::size_t>(x)] =
                            trimap[static_cast<std::size_t>(x)] == trimapValue ? 1 : 0;
                    }
                    if (rowInside) {
                        const Label* inside = &labels(0, y - region.y0);
                        for (int x = x0; x < x1; ++x) {
                            // NOLINTNEXTLINE(*-pointer-arithmetic): within the region's row
                            flags[static_cast<std::size_t>(x)] = inside[x - x0] == target ? 1 : 0;
                        }
                    }
                    for (int x = x1; x < input.width; ++x) {
                        flags[static_cast<std::size_t>(x)] =
                            trimap[static_cast<std::size_t>(x)] == trimapValue ? 1 : 0;
                    }
                    const auto first = std::find(flags.begin(), flags.end(), 1);
                    if (first != flags.end()) {
                        const auto last = std::find(flags.rbegin(), flags.rend(), 1);
                        box.x0 = std::min(box.x0, static_cast<int>(first - flags.begin()));
                        box.x1 = std::max(box.x1, static_cast<int>(flags.rend() - last) - 1);
                        box.y0 = std::min(box.y0, y);
                        box.y1 = y;
                    }
                });
            m_Boxes[static_cast<std::size_t>(c)] = box;
        });
    }
    guard.Rethrow();
    std::array<std::uint8_t, 256> code{};
    for (std::size_t d = 0, k = 0; d < code.size(); ++d) {
        while (k + 1 < kDistanceCode.size() && kDistanceCode[k + 1] <= static_cast<int>(d)) {
            ++k;
        }
        code[d] = static_cast<std::uint8_t>(k);
    }
    // The map's rows are written by the threads, border columns included (0: the outside); the
    // border rows here.
    m_Distances.Allocate(input.width, input.height);
    const auto border = [&](int y, int x0, int x1) {
        const std::span<std::uint8_t> cells = m_Distances.Cells().subspan(
            static_cast<std::size_t>(m_Distances.Index(x0, y)), static_cast<std::size_t>(x1 - x0));
        std::ranges::fill(cells, std::uint8_t{0});
    };
    for (const int y : {-kPad, -kPad + 1, input.height, input.height + 1}) {
        border(y, -kPad, input.width + kRightPad);
    }
    m_Cells.reserve(m_Path.size());
    for (const Step& step : m_Path) {
        m_Cells.push_back(step.dy * m_Distances.Stride() + step.dx);
    }
#pragma omp parallel for schedule(static) num_threads(team)
    for (int y = 0; y < input.height; ++y) {
        border(y, -kPad, 0);
        for (int x = 0; x < input.width; ++x) {
            m_Distances(x, y) =
                static_cast<std::uint8_t>(code[to[1](x, y)] | code[to[0](x, y)] << 4U);
        }
        border(y, input.width, input.width + kRightPad);
    }
}

int RaySampler::Leaves(const Walk& walk, std::size_t axis, int v, int lo, int hi) {
    // How far the ray may move before it leaves [lo, hi] for good (negative when already out):
    // offsets have the sign of the heading, 0 for a heading of 0.
    const float h = walk.heading[axis];
    const int room = h < 0.0f ? v - lo : (h > 0.0f ? hi - v : std::min(v - lo, hi - v));
    const std::vector<std::uint8_t>& beyond = walk.beyond[axis];
    return beyond[static_cast<std::size_t>(
        std::clamp(room + 1, 0, static_cast<int>(beyond.size()) - 1))];
}

bool RaySampler::Gather(int x, int y, ColourPair& best) const {
    const std::array<int, 1> xs{x};
    std::array<bool, 1> found{};
    GatherRow(xs, y, std::span(&best, 1), found);
    return found[0];
}

void RaySampler::GatherRow(std::span<const int> xs, int y, std::span<ColourPair> best,
                           std::span<bool> found) const {
    // A ray seeks a class up to a step index: where it leaves the image or, moving away from
    // the class's bounding box, can no longer meet it; once found, the bound is ~step (negative).
    // It walks while it seeks either class. The rays of all the pixels walk kGang at a time, a
    // step of each in turn, since each walk is a chain of dependent memory reads and several
    // chains under way hide part of the waiting; a lane whose ray has stopped takes the next
    // ray. A lane left without one repeats its ray's last step, which changes nothing: that step
    // found nothing it still seeks, and its jump ends the walk. Steps and bounds count from the
    // first step of all rays, so all rays share the tables.
    constexpr std::size_t kMostRays = kQueue;
    std::array<int, kMostRays> hitF; // NOLINT(cppcoreguidelines-pro-type-member-init): set below
    std::array<int, kMostRays> hitB; // NOLINT(cppcoreguidelines-pro-type-member-init)
    // The rays that walk at all: their pixel's cell, first step and bounds.
    std::array<const std::uint8_t*, kMostRays> startOrigin; // NOLINT(*-member-init)
    std::array<int, kMostRays> startAt;                     // NOLINT(*-member-init)
    std::array<int, kMostRays> startF;                      // NOLINT(*-member-init)
    std::array<int, kMostRays> startB;                      // NOLINT(*-member-init)
    std::array<int, kMostRays> startRay;                    // NOLINT(*-member-init)
    std::size_t queued = 0;
    // Where each ray of the row leaves the classes' boxes along y, for the three phases of the
    // row; the boxes lie within the image, so a ray leaves a box no later than the image.
    std::array<std::array<std::array<int, 2>, kMaxRays>, 3> leavesY{};
    for (std::size_t column = 0; column < 3; ++column) {
        for (std::size_t k = 0; k < static_cast<std::size_t>(m_Rays); ++k) {
            for (std::size_t c = 0; c < 2; ++c) {
                leavesY[column][k][c] =
                    Leaves(m_Walks[static_cast<std::size_t>(y % 3) * 3 + column][k], 1, y,
                           m_Boxes[c].y0, m_Boxes[c].y1);
            }
        }
    }
    for (std::size_t p = 0; p < xs.size(); ++p) {
        const int x = xs[p];
        const int phase = (y % 3) * 3 + x % 3;
        const std::uint8_t* origin = &m_Distances(x, y);
        for (int k = 0; k < m_Rays; ++k) {
            const Walk& walk =
                m_Walks[static_cast<std::size_t>(phase)][static_cast<std::size_t>(k)];
            const std::size_t ray =
                p * static_cast<std::size_t>(m_Rays) + static_cast<std::size_t>(k);
            const int first = (phase * m_Rays + k) * m_Steps;
            const auto& alongY =
                leavesY[static_cast<std::size_t>(x % 3)][static_cast<std::size_t>(k)];
            const int seekF =
                first + std::min(Leaves(walk, 0, x, m_Boxes[1].x0, m_Boxes[1].x1), alongY[1]);
            const int seekB =
                first + std::min(Leaves(walk, 0, x, m_Boxes[0].x0, m_Boxes[0].x1), alongY[0]);
            hitF[ray] = -1;
            hitB[ray] = -1;
            if (std::max(seekF, seekB) > first) {
                startOrigin[queued] = origin;
                startAt[queued] = first;
                startF[queued] = seekF;
                startB[queued] = seekB;
                startRay[queued] = static_cast<int>(ray);
                ++queued;
            }
        }
    }
    const std::ptrdiff_t* cells = m_Cells.data();
    const std::uint8_t* jumps = m_Jumps.data();
    std::array<const std::uint8_t*, kGang> origin{};
    std::array<int, kGang> at{};
    std::array<int, kGang> seekF{};
    std::array<int, kGang> seekB{};
    std::array<int, kGang> ray{};
    std::size_t next = 0;
    int walking = 0;
    const auto take = [&](std::size_t j) {
        if (next < queued) {
            origin[j] = startOrigin[next];
            at[j] = startAt[next];
            seekF[j] = startF[next];
            seekB[j] = startB[next];
            ray[j] = startRay[next];
            ++next;
            return true;
        }
        ray[j] = -1;
        return false;
    };
    for (std::size_t j = 0; j < kGang; ++j) {
        // A lane without a ray stands on the first step from the image's first pixel (its cell
        // lies in the map's border) and seeks nothing.
        origin[j] = &m_Distances(0, 0);
        walking += take(j) ? 1 : 0;
    }
    while (walking > 0) {
#pragma GCC unroll 4
        for (std::size_t j = 0; j < kGang; ++j) {
            const int i = at[j];
            const auto ii = static_cast<std::size_t>(i);
            // NOLINTBEGIN(*-pointer-arithmetic): step i lies inside the image
            const unsigned near = origin[j][cells[ii]];
            const unsigned toF = near & 0xFU; // codes: 0 is a pixel of the class
            const unsigned toB = near >> 4U;
            // A pixel is of one class at most.
            seekF[j] = ((toF == 0) & (i < seekF[j])) ? ~i : seekF[j];
            seekB[j] = ((toB == 0) & (i < seekB[j])) ? ~i : seekB[j];
            const unsigned skip = std::min(i < seekF[j] ? toF : 0xFU, i < seekB[j] ? toB : 0xFU);
            const int step = i + jumps[ii * kDistanceCode.size() + skip];
            // NOLINTEND(*-pointer-arithmetic)
            if (step < std::max(seekF[j], seekB[j])) {
                at[j] = step;
            } else if (ray[j] >= 0) {
                const auto done = static_cast<std::size_t>(ray[j]);
                hitF[done] = seekF[j] < 0 ? ~seekF[j] : -1;
                hitB[done] = seekB[j] < 0 ? ~seekB[j] : -1;
                walking -= take(j) ? 0 : 1;
            }
        }
    }
    for (std::size_t p = 0; p < xs.size(); ++p) {
        const std::size_t first = p * static_cast<std::size_t>(m_Rays);
        found[p] = Choose(xs[p], y, &hitF[first], &hitB[first], best[p]);
    }
}

bool RaySampler::Choose(int x, int y, const int* hitF, const int* hitB, ColourPair& best) const {
    // Only the first nf and nb entries are ever read.
    std::array<Sample, kMaxRays> fg; // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::array<Sample, kMaxRays> bg; // NOLINT(cppcoreguidelines-pro-type-member-init)
    int nf = 0;
    int nb = 0;
    const auto sample = [&](int i) {
        const Step& step = m_Path[static_cast<std::size_t>(i)];
        Sample s{};
        m_Input.Colour(x + step.dx, y + step.dy, s.colour);
        s.distance = step.t;
        return s;
    };
    // NOLINTBEGIN(*-pointer-arithmetic): m_Rays entries each
    for (int k = 0; k < m_Rays; ++k) {
        if (hitF[k] >= 0) {
            fg[static_cast<std::size_t>(nf++)] = sample(hitF[k]);
        }
        if (hitB[k] >= 0) {
            bg[static_cast<std::size_t>(nb++)] = sample(hitB[k]);
        }
    }
    // NOLINTEND(*-pointer-arithmetic)
    if (nf == 0 || nb == 0) {
        return false;
    }
    float c[3];
    m_Input.Colour(x, y, c);
    float minF = fg[0].distance;
    float minB = bg[0].distance;
    for (int i = 1; i < nf; ++i) {
        minF = std::min(minF, fg[static_cast<std::size_t>(i)].distance);
    }
    for (int j = 1; j < nb; ++j) {
        minB = std::min(minB, bg[static_cast<std::size_t>(j)].distance);
    }
    // Every pair's cost, the background samples side by side in 4-lane vectors (whole ones;
    // lanes past the last sample hold zeros and are never compared).
    std::array<std::array<float, kMaxRays>, 3> back{};
    std::array<float, kMaxRays> backRatio{};
    for (std::size_t j = 0; j < static_cast<std::size_t>(nb); ++j) {
        for (std::size_t k = 0; k < 3; ++k) {
            back[k][j] = bg[j].colour[k];
        }
        backRatio[j] = bg[j].distance / minB;
    }
    const std::size_t quads = (static_cast<std::size_t>(nb) + kQuad - 1) / kQuad;
    const Quad zero{};
    const Quad cq[3] = {zero + c[0], zero + c[1], zero + c[2]};
    float bestCost = 0.0f;
    int bestF = -1;
    int bestB = 0;
    for (int i = 0; i < nf; ++i) {
        const Sample& f = fg[static_cast<std::size_t>(i)];
        const float foreRatio = f.distance / minF;
        std::array<float, kMaxRays> cost; // NOLINT(cppcoreguidelines-pro-type-member-init)
        const Quad fq[3] = {zero + f.colour[0], zero + f.colour[1], zero + f.colour[2]};
        for (std::size_t q = 0; q < quads; ++q) {
            Quad bb[3];
            for (std::size_t k = 0; k < 3; ++k) {
                std::memcpy(&bb[k], &back[k][q * kQuad], sizeof(Quad));
            }
            Quad residual;
            Unmix(cq, fq, bb, residual);
            Quad ratios;
            std::memcpy(&ratios, &backRatio[q * kQuad], sizeof(Quad));
            // Residual first, nearer samples preferred.
            const Quad quadCost = (residual + RaySettings::kCostFloor) * foreRatio * ratios;
            std::memcpy(&cost[q * kQuad], &quadCost, sizeof(Quad));
        }
        for (int j = 0; j < nb; ++j) {
            if (bestF < 0 || cost[static_cast<std::size_t>(j)] < bestCost) {
                bestCost = cost[static_cast<std::size_t>(j)];
                bestF = i;
                bestB = j;
            }
        }
    }
    const Sample& f = fg[static_cast<std::size_t>(bestF)];
    const Sample& b = bg[static_cast<std::size_t>(bestB)];
    std::copy(std::begin(f.colour), std::end(f.colour), best.f);
    std::copy(std::begin(b.colour), std::end(b.colour), best.b);
    best.distance = 0.5f * (f.distance + b.distance);
    return true;
}

} // namespace velorin::lib
