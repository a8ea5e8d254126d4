// SPDX-License-Identifier: MIT
#include "libvelorin/matte.h"

#include "libvelorin/known_colours.h"
#include "libvelorin/parallel.h"
#include "libvelorin/sampling.h"
#include "libvelorin/solver.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace velorin::lib {
namespace {

// Data-term weight of a fully confident sample, against the Laplacian's O(1) coefficients.
constexpr float kSampleWeight = 0.01f;
// Keeps the system definite where no window reaches a pixel (images under 3 pixels across);
// it pulls such pixels towards their prior, 0.5 without one.
constexpr float kFloorWeight = 1e-5f;

} // namespace

std::vector<std::uint8_t> ComputeMatte(const Input& input, const Params& params, Region region,
                                       SolveReport* report) {
    Level level;
    level.labels = ExpandKnown(input, region, params.radius, params.threshold);
    SampleColours(input, region, level.labels, params.rays, level.target, level.weight);
    const int w = region.width;
    const int h = region.height;
    // Without rays (p1 = 0) the matte comes from propagation alone, as documented.
    const std::optional<KnownColours> known =
        params.rays > 0 ? std::optional<KnownColours>(std::in_place, input, region, level.labels)
                        : std::nullopt;
    for (auto& plane : level.colour) {
        plane.Reset(w, h);
    }
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float c[3];
            input.Colour(region.x0 + x, region.y0 + y, c);
            for (std::size_t k = 0; k < 3; ++k) {
                level.colour[k](x, y) = c[k];
            }
            // target holds the rays' alpha, weight their confidence; the known colours add a
            // second estimate, and the two make the data term.
            float confidence = level.weight(x, y);
            float prior = level.target(x, y);
            if (known && level.labels(x, y) == kUnknown) {
                const KnownColours::Vote vote = known->Classify(x, y, c);
                const float sum = confidence + vote.confidence;
                prior =
                    sum > 0.0f ? (confidence * prior + vote.confidence * vote.alpha) / sum : prior;
                confidence = std::min(sum, 1.0f);
            }
            const float weight = kSampleWeight * confidence + kFloorWeight;
            level.weight(x, y) = weight;
            level.target(x, y) = kSampleWeight * confidence * prior +
                                 kFloorWeight * (confidence > 0.0f ? prior : 0.5f);
        }
    }
    const Plane<Label> labels = level.labels;
    const Plane<float> alpha = SolveMatte(std::move(level), SolverSettings{}, report);

    std::vector<std::uint8_t> matte(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Label l = labels(x, y);
            const float a = l == kUnknown ? alpha(x, y) : (l == kForeground ? 1.0f : 0.0f);
            // Half-to-even rounding of the clamped alpha.
            matte[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                  static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(std::nearbyint(std::clamp(a, 0.0f, 1.0f) * 255.0f));
        }
    }
    return matte;
}

} // namespace velorin::lib
