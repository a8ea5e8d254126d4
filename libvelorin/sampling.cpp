// SPDX-License-Identifier: MIT
#include "libvelorin/sampling.h"

#include "libvelorin/parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace velorin::lib {
namespace {

constexpr int kMaxRays = 16;
constexpr int kPhases = 9; // ray angles rotate over a 3x3 pixel pattern
constexpr int kRefine = 2; // refinement looks at the 5x5 neighbourhood
constexpr int kBestPairs = 3;
// Confidence falls with the colour-model residual (about 6.6 8-bit units of colour error
// give 1/e), with nearly equal F and B, with the distance to the samples (far samples often
// belong to another part of the object), and with the disagreement of the best pairs about
// alpha (a pixel that several pairs explain equally well, with different alphas, is ambiguous;
// a spread of 0.06 gives 1/e).
constexpr float kResidualScale = 1.0f / 0.00067f;
constexpr float kSpreadScale = 1.0f / 0.0036f;
constexpr float kSeparationScale = 1.0f / 0.02f;
constexpr float kDistanceScale = 1.0f / 160.0f;
// Samples farther than this carry no confidence worth having (below exp(-69)): rays stop.
constexpr float kMaxWalk = 1000.0f;

struct Sample {
    float colour[3];
    float distance;
};

struct Pair {
    float f[3];
    float b[3];
    float distance; // mean distance to the two samples, pixels
    float inverse;  // 1 / (|f - b|^2 + 1e-6), for the alpha of a colour mixed from f and b
    bool valid;
};

float Square(float v) {
    return v * v;
}

// Alpha that best explains c as a mix of f and b, and the squared residual of that mix.
float Unmix(const float (&c)[3], const float (&f)[3], const float (&b)[3], float& residual) {
    float num = 0.0f;
    float den = 1e-6f;
    for (int k = 0; k < 3; ++k) {
        num += (c[k] - b[k]) * (f[k] - b[k]);
        den += Square(f[k] - b[k]);
    }
    const float alpha = std::clamp(num / den, 0.0f, 1.0f);
    residual = 0.0f;
    for (int k = 0; k < 3; ++k) {
        residual += Square(c[k] - (alpha * f[k] + (1.0f - alpha) * b[k]));
    }
    return alpha;
}

// Unmix against a stored pair, multiplying by its stored inverse instead of dividing.
float Unmix(const float (&c)[3], const Pair& p, float& residual) {
    float d[3];
    float num = 0.0f;
    for (int k = 0; k < 3; ++k) {
        d[k] = p.f[k] - p.b[k];
        num += (c[k] - p.b[k]) * d[k];
    }
    const float alpha = std::clamp(num * p.inverse, 0.0f, 1.0f);
    residual = 0.0f;
    for (int k = 0; k < 3; ++k) {
        residual += Square(c[k] - p.b[k] - alpha * d[k]);
    }
    return alpha;
}

// Chessboard distance of every cell to the nearest cell whose label `match`es, where every cell
// outside the plane counts as a match (for a region: it is known, and may be of either class):
// a lower bound on the distance to the nearest such pixel of the image. Two raster passes.
template <class Match> Plane<std::uint16_t> DistanceTo(const Plane<Label>& labels, Match match) {
    const int w = labels.Width();
    const int h = labels.Height();
    Plane<std::uint16_t> d(w, h, 0); // the border stays 0: outside the plane
    constexpr int kFar = 0xFFFE;
    const auto nearest = [](int a, int b, int c, int e) {
        return std::min(std::min(a, b), std::min(c, e)) + 1;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int v = match(labels(x, y))
                              ? 0
                              : std::min(kFar, nearest(d(x - 1, y), d(x - 1, y - 1), d(x, y - 1),
                                                       d(x + 1, y - 1)));
            d(x, y) = static_cast<std::uint16_t>(v);
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        for (int x = w - 1; x >= 0; --x) {
            const int v =
                std::min(static_cast<int>(d(x, y)),
                         nearest(d(x + 1, y), d(x + 1, y + 1), d(x, y + 1), d(x - 1, y + 1)));
            d(x, y) = static_cast<std::uint16_t>(v);
        }
    }
    return d;
}

} // namespace

Plane<Label> ExpandKnown(const Input& input, Region region, int radius, int threshold) {
    Plane<Label> labels(region.width, region.height, kBackground);
    std::vector<std::pair<int, int>> offsets;
    if (radius > 0 && threshold > 0) {
        for (int dy = -radius; dy <= radius; ++dy) {
            for (int dx = -radius; dx <= radius; ++dx) {
                if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= radius * radius) {
                    offsets.emplace_back(dx, dy);
                }
            }
        }
        // Nearest first; equal distances in a fixed order so the result never varies.
        std::stable_sort(offsets.begin(), offsets.end(), [](auto a, auto b) {
            return a.first * a.first + a.second * a.second <
                   b.first * b.first + b.second * b.second;
        });
    }
    const int limit = threshold * threshold;
    const int team = Team(
        static_cast<std::size_t>(region.width) * static_cast<std::size_t>(region.height), 2048);
    const auto colourAt = [&](int x, int y, int k) {
        return static_cast<int>(
            input.pixels[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(y) * input.stride +
                                                  3 * static_cast<std::ptrdiff_t>(x) + k)]);
    };
#pragma omp parallel for schedule(static) num_threads(team)
    for (int ry = 0; ry < region.height; ++ry) {
        for (int rx = 0; rx < region.width; ++rx) {
            labels(rx, ry) = input.TrimapLabel(region.x0 + rx, region.y0 + ry);
        }
    }
    if (offsets.empty()) {
        return labels;
    }
    // Pixels farther than `radius` from every known pixel keep their label without a scan.
    const Plane<std::uint16_t> toKnown = DistanceTo(labels, [](Label l) { return l != kUnknown; });
#pragma omp parallel for schedule(dynamic, 8) num_threads(team)
    for (int ry = 0; ry < region.height; ++ry) {
        const int y = region.y0 + ry;
        for (int rx = 0; rx < region.width; ++rx) {
            const int x = region.x0 + rx;
            Label label = labels(rx, ry);
            if (label == kUnknown && toKnown(rx, ry) <= radius) {
                for (const auto& [dx, dy] : offsets) {
                    const int qx = x + dx;
                    const int qy = y + dy;
                    if (qx < 0 || qy < 0 || qx >= input.width || qy >= input.height) {
                        continue;
                    }
                    const Label other = input.TrimapLabel(qx, qy);
                    if (other == kUnknown) {
                        continue;
                    }
                    int distance = 0;
                    for (int k = 0; k < 3; ++k) {
                        const int d = colourAt(x, y, k) - colourAt(qx, qy, k);
                        distance += d * d;
                    }
                    if (distance < limit) {
                        label = other;
                        break;
                    }
                }
            }
            labels(rx, ry) = label;
        }
    }
    return labels;
}

void SampleColours(const Input& input, Region region, const Plane<Label>& labels, int rays,
                   Plane<float>& alphaHat, Plane<float>& confidence) {
    alphaHat.Reset(region.width, region.height, 0.5f);
    confidence.Reset(region.width, region.height, 0.0f);
    rays = std::clamp(rays, 0, kMaxRays);
    if (rays == 0) {
        return;
    }

    // Walk of every ray of every phase: the pixel offsets of its steps and their distances,
    // computed once so every pixel uses identical values. Steps grow with the distance so
    // long walks stay cheap.
    struct Step { // 8 bytes: offsets stay within kMaxWalk, far inside 16 bits
        std::int16_t dx;
        std::int16_t dy;
        float t;
    };

    std::array<std::array<std::vector<Step>, kMaxRays>, kPhases> walks{};
    std::array<std::array<std::pair<float, float>, kMaxRays>, kPhases> headings{};
    for (int phase = 0; phase < kPhases; ++phase) {
        for (int k = 0; k < rays; ++k) {
            const double angle = 2.0 * std::numbers::pi * (k + phase / double(kPhases)) / rays;
            const auto dx = static_cast<float>(std::cos(angle));
            const auto dy = static_cast<float>(std::sin(angle));
            auto& walk = walks[static_cast<std::size_t>(phase)][static_cast<std::size_t>(k)];
            headings[static_cast<std::size_t>(phase)][static_cast<std::size_t>(k)] = {dx, dy};
            for (float t = 1.0f; t < kMaxWalk; t += 1.0f + t * (1.0f / 16.0f)) {
                walk.push_back({static_cast<std::int16_t>(std::floor(t * dx + 0.5f)),
                                static_cast<std::int16_t>(std::floor(t * dy + 0.5f)), t});
            }
            // A sentinel no skip passes ends the forward scans without a bounds check.
            walk.push_back({0, 0, std::numeric_limits<float>::infinity()});
        }
    }

    // Bounding box of each class over the whole image: a ray outside a class's box and moving
    // away from it stops seeking that class.
    struct Box {
        int x0 = std::numeric_limits<int>::max();
        int y0 = std::numeric_limits<int>::max();
        int x1 = -1;
        int y1 = -1;
    };

    // Labels of the whole image: the region's expanded labels inside it, the trimap's outside.
    Plane<Label> imageLabels(input.width, input.height);
    std::vector<std::array<Box, 2>> rowBoxes(static_cast<std::size_t>(input.height));
#pragma omp parallel for schedule(static) num_threads(                                             \
    Team(static_cast <std::size_t>(input.width) * static_cast <std::size_t>(input.height)))
    for (int y = 0; y < input.height; ++y) {
        auto& boxes = rowBoxes[static_cast<std::size_t>(y)];
        const bool rowInside = y >= region.y0 && y < region.y0 + region.height;
        for (int x = 0; x < input.width; ++x) {
            const bool inside = rowInside && x >= region.x0 && x < region.x0 + region.width;
            const Label l = inside ? labels(x - region.x0, y - region.y0) : input.TrimapLabel(x, y);
            imageLabels(x, y) = l;
            if (l != kUnknown) {
                Box& box = boxes[l == kForeground ? 1 : 0];
                box.x0 = std::min(box.x0, x);
                box.x1 = std::max(box.x1, x);
                box.y0 = y;
                box.y1 = y;
            }
        }
    }
    std::array<Box, 2> classBoxes{};
    for (const auto& boxes : rowBoxes) {
        for (std::size_t c = 0; c < 2; ++c) {
            Box& box = classBoxes[c];
            box.x0 = std::min(box.x0, boxes[c].x0);
            box.x1 = std::max(box.x1, boxes[c].x1);
            if (boxes[c].x1 >= 0) {
                box.y0 = std::min(box.y0, boxes[c].y0);
                box.y1 = std::max(box.y1, boxes[c].y1);
            }
        }
    }
    // Whether a ray at (px, py) heading along (dx, dy) can still meet a pixel of `box`.
    const auto reachable = [](const Box& box, int px, int py, float dx, float dy) {
        return !((px < box.x0 && dx <= 0.0f) || (px > box.x1 && dx >= 0.0f) ||
                 (py < box.y0 && dy <= 0.0f) || (py > box.y1 && dy >= 0.0f));
    };
    const int team = Team(
        static_cast<std::size_t>(region.width) * static_cast<std::size_t>(region.height), 1024);
    // Rays jump over the steps that lie closer than the nearest pixel of a class they seek,
    // inside the region and out. Both distances of a pixel in one 16-bit word, read with one
    // load: the foreground's in the low byte, the background's in the high byte, each capped at
    // 255 (still a lower bound; steps that far out are 16 pixels apart or more, so little is
    // lost, and the map is half the size for the cache); a distance of 0 is a pixel of that
    // class. The two maps are independent and computed side by side.
    Plane<std::uint16_t> distances;
    {
        std::array<Plane<std::uint16_t>, 2> to;
#pragma omp parallel for schedule(static, 1) num_threads(std::min(2, team))
        for (int c = 0; c < 2; ++c) {
            const Label target = c == 1 ? kForeground : kBackground;
            to[static_cast<std::size_t>(c)] =
                DistanceTo(imageLabels, [target](Label l) { return l == target; });
        }
        imageLabels.Release();
        distances.Reset(input.width, input.height);
#pragma omp parallel for schedule(static) num_threads(team)
        for (int y = 0; y < input.height; ++y) {
            for (int x = 0; x < input.width; ++x) {
                const unsigned toF = std::min<unsigned>(to[1](x, y), 255U);
                const unsigned toB = std::min<unsigned>(to[0](x, y), 255U);
                distances(x, y) = static_cast<std::uint16_t>(toF | toB << 8U);
            }
        }
    }
    // skip - 1.01 for every skip a capped distance can give, rounded to float once.
    std::array<float, 256> slack{};
    for (std::size_t skip = 0; skip < slack.size(); ++skip) {
        slack[skip] = static_cast<float>(static_cast<int>(skip) - 1.01);
    }
    const auto cell = [&](int rx, int ry) {
        return static_cast<std::size_t>(ry) * static_cast<std::size_t>(region.width) +
               static_cast<std::size_t>(rx);
    };
    std::vector<Pair> pairs(static_cast<std::size_t>(region.width) *
                            static_cast<std::size_t>(region.height));

#pragma omp parallel for schedule(dynamic, 4) num_threads(team)
    for (int ry = 0; ry < region.height; ++ry) {
        const int y = region.y0 + ry;
        for (int rx = 0; rx < region.width; ++rx) {
            Pair& best = pairs[cell(rx, ry)];
            best.valid = false;
            if (labels(rx, ry) != kUnknown) {
                continue;
            }
            const int x = region.x0 + rx;
            const auto phase = static_cast<std::size_t>((y % 3) * 3 + x % 3);
            const auto& phaseWalks = walks[phase];
            // Only the first nf and nb entries are ever read.
            std::array<Sample, kMaxRays> fg; // NOLINT(cppcoreguidelines-pro-type-member-init)
            std::array<Sample, kMaxRays> bg; // NOLINT(cppcoreguidelines-pro-type-member-init)
            int nf = 0;
            int nb = 0;
            for (int k = 0; k < rays; ++k) {
                bool gotF = false;
                bool gotB = false;
                const std::vector<Step>& walk = phaseWalks[static_cast<std::size_t>(k)];
                const auto [hx, hy] = headings[phase][static_cast<std::size_t>(k)];
                const float invReach = 1.0f / std::max(std::abs(hx), std::abs(hy));
                bool doneF = false;
                bool doneB = false;
                const std::size_t steps = walk.size() - 1; // the sentinel is not a step
                for (std::size_t i = 0; i < steps;) {
                    const Step& step = walk[i];
                    const int px = x + step.dx;
                    const int py = y + step.dy;
                    if (px < 0 || py < 0 || px >= input.width || py >= input.height) {
                        break;
                    }
                    const unsigned near = distances(px, py);
                    const int toF = static_cast<int>(near & 0xFFU);
                    const int toB = static_cast<int>(near >> 8U);
                    const Label l = toF == 0 ? kForeground : (toB == 0 ? kBackground : kUnknown);
                    if (l == kForeground && !gotF) {
                        Sample& s = fg[static_cast<std::size_t>(nf++)];
                        input.Colour(px, py, s.colour);
                        s.distance = step.t;
                        gotF = true;
                    } else if (l == kBackground && !gotB) {
                        Sample& s = bg[static_cast<std::size_t>(nb++)];
                        input.Colour(px, py, s.colour);
                        s.distance = step.t;
                        gotB = true;
                    }
                    doneF = gotF || !reachable(classBoxes[1], px, py, hx, hy);
                    doneB = gotB || !reachable(classBoxes[0], px, py, hx, hy);
                    if (doneF && doneB) {
                        break;
                    }
                    ++i;
                    const int skip = doneF ? toB : (doneB ? toF : std::min(toF, toB));
                    // With reach the larger of |hx| and |hy|, steps j with
                    // (t_j - t_i) * reach + 1 <= skip lie closer than `skip` in both
                    // coordinates (each rounded offset is within 1/2 of the exact one).
                    if (skip > 1) {
                        const float limit =
                            step.t + slack[static_cast<std::size_t>(skip)] * invReach;
                        while (walk[i].t <= limit) {
                            ++i;
                        }
                    }
                }
            }
            if (nf == 0 || nb == 0) {
                continue;
            }
            float c[3];
            input.Colour(x, y, c);
            float minF = fg[0].distance;
            float minB = bg[0].distance;
            for (int i = 1; i < nf; ++i) {
                minF = std::min(minF, fg[static_cast<std::size_t>(i)].distance);
            }
            for (int j = 1; j < nb; ++j) {
                minB = std::min(minB, bg[static_cast<std::size_t>(j)].distance);
            }
            float bestCost = 0.0f;
            for (int i = 0; i < nf; ++i) {
                const Sample& f = fg[static_cast<std::size_t>(i)];
                for (int j = 0; j < nb; ++j) {
                    const Sample& b = bg[static_cast<std::size_t>(j)];
                    float residual = 0.0f;
                    Unmix(c, f.colour, b.colour, residual);
                    // Residual first, nearer samples preferred.
                    const float cost =
                        (residual + 1e-4f) * (f.distance / minF) * (b.distance / minB);
                    if (!best.valid || cost < bestCost) {
                        bestCost = cost;
                        std::copy(std::begin(f.colour), std::end(f.colour), best.f);
                        std::copy(std::begin(b.colour), std::end(b.colour), best.b);
                        best.distance = 0.5f * (f.distance + b.distance);
                        best.valid = true;
                    }
                }
            }
            float separation = 1e-6f;
            for (int k = 0; k < 3; ++k) {
                separation += Square(best.f[k] - best.b[k]);
            }
            best.inverse = 1.0f / separation;
        }
    }

    // Refinement: the pairs of the neighbourhood that explain this pixel best, averaged.
#pragma omp parallel for schedule(dynamic, 4) num_threads(team)
    for (int ry = 0; ry < region.height; ++ry) {
        for (int rx = 0; rx < region.width; ++rx) {
            if (labels(rx, ry) != kUnknown) {
                continue;
            }
            float c[3];
            input.Colour(region.x0 + rx, region.y0 + ry, c);

            struct Candidate {
                float residual;
                float alpha;
                const Pair* pair;
            };

            std::array<Candidate, kBestPairs> top{};
            int count = 0;
            for (int qy = std::max(0, ry - kRefine);
                 qy <= std::min(region.height - 1, ry + kRefine); ++qy) {
                for (int qx = std::max(0, rx - kRefine);
                     qx <= std::min(region.width - 1, rx + kRefine); ++qx) {
                    const Pair& p = pairs[cell(qx, qy)];
                    if (!p.valid) {
                        continue;
                    }
                    float residual = 0.0f;
                    const float a = Unmix(c, p, residual);
                    // Insertion into the sorted top list; ties keep the earlier neighbour.
                    int at = count;
                    while (at > 0 && residual < top[static_cast<std::size_t>(at - 1)].residual) {
                        if (at < kBestPairs) {
                            top[static_cast<std::size_t>(at)] =
                                top[static_cast<std::size_t>(at - 1)];
                        }
                        --at;
                    }
                    if (at < kBestPairs) {
                        top[static_cast<std::size_t>(at)] = {residual, a, &p};
                        count = std::min(count + 1, kBestPairs);
                    }
                }
            }
            if (count == 0) {
                continue;
            }
            float f[3] = {0.0f, 0.0f, 0.0f};
            float distance = 0.0f;
            float b[3] = {0.0f, 0.0f, 0.0f};
            for (int i = 0; i < count; ++i) {
                const Pair& p = *top[static_cast<std::size_t>(i)].pair;
                distance += p.distance / static_cast<float>(count);
                for (int k = 0; k < 3; ++k) {
                    f[k] += p.f[k] / static_cast<float>(count);
                    b[k] += p.b[k] / static_cast<float>(count);
                }
            }
            float residual = 0.0f;
            const float alpha = Unmix(c, f, b, residual);
            float separation = 0.0f;
            for (int k = 0; k < 3; ++k) {
                separation += Square(f[k] - b[k]);
            }
            float spread = 0.0f;
            for (int i = 0; i < count; ++i) {
                spread += Square(top[static_cast<std::size_t>(i)].alpha - alpha);
            }
            spread /= static_cast<float>(count);
            alphaHat(rx, ry) = alpha;
            confidence(rx, ry) = std::exp(-spread * kSpreadScale) *
                                 std::exp(-residual * kResidualScale) *
                                 (1.0f - std::exp(-separation * kSeparationScale)) *
                                 std::exp(-Square(distance * kDistanceScale));
        }
    }
}

} // namespace velorin::lib
