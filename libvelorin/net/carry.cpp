// SPDX-License-Identifier: MIT
#include "libvelorin/net/carry.h"

#include "libvelorin/parallel.h"
#include "libvelorin/upsample.h"

#include <algorithm>
#include <cmath>

namespace velorin::net {

using lib::Label;
using lib::Level;
using lib::Plane;
using lib::Region;

namespace {

// Full-size pixels above which the band is carried by the fits alone, in one pass over the
// picture's own bytes: the refinement's planes cost some 60 bytes a pixel.
constexpr std::size_t kRefinePixels = std::size_t{1} << 22;
// The weight of the carried alpha against the refinement's smoothing, as the classical library
// anchors its own carried matte.
constexpr float kPriorWeight = 0.01f;

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a corner, then a size
template <class T> Plane<T> Crop(const Plane<T>& plane, int x0, int y0, int w, int h) {
    // The rectangle has to lie within the plane, as no coordinate is clamped here.
    Plane<T> out(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            out(x, y) = plane(x0 + x, y0 + y);
        }
    }
    return out;
}

// Clamping comes first, since a value outside 0 to 1 would not fit the byte. Under the default
// rounding mode 0.5 gives 127.5 and becomes 128.
std::uint8_t Byte(float a) {
    return static_cast<std::uint8_t>(std::nearbyint(std::clamp(a, 0.0f, 1.0f) * 255.0f));
}

} // namespace

std::vector<std::uint8_t> CarryMatte(const lib::Input& input, Region region, const Level& reduced,
                                     const Plane<float>& alpha, int factor,
                                     const CarrySettings& settings) {
    // The region on whole blocks, so that its reduced copy is a part of `reduced`.
    const int cx0 = region.x0 / factor;
    const int cy0 = region.y0 / factor;
    // The start is rounded down and the end up, limited to the reduced picture. With factor 4, x0
    // = 10 and width 20, cx0 is 2 and cx1 is 33 / 4 = 8, so the blocks span pixels 8 to 31 and dx
    // is 2.
    const int cx1 =
        std::min(reduced.labels.Width(), (region.x0 + region.width + factor - 1) / factor);
    const int cy1 =
        std::min(reduced.labels.Height(), (region.y0 + region.height + factor - 1) / factor);
    Region blocks;
    blocks.x0 = cx0 * factor;
    blocks.y0 = cy0 * factor;
    // The last block can be cut short by the picture's edge, so the size is limited to the input.
    blocks.width = std::min(input.width, cx1 * factor) - blocks.x0;
    blocks.height = std::min(input.height, cy1 * factor) - blocks.y0;
    Level coarse;
    for (std::size_t k = 0; k < 3; ++k) {
        coarse.colour[k] = Crop(reduced.colour[k], cx0, cy0, cx1 - cx0, cy1 - cy0);
    }
    coarse.labels = Crop(reduced.labels, cx0, cy0, cx1 - cx0, cy1 - cy0);
    const Plane<float> coarseAlpha = Crop(alpha, cx0, cy0, cx1 - cx0, cy1 - cy0);
    const int dx = region.x0 - blocks.x0;
    const int dy = region.y0 - blocks.y0;
    // Counted over the whole blocks rather than the region, because the refinement's planes cover
    // the blocks.
    const std::size_t area =
        static_cast<std::size_t>(blocks.width) * static_cast<std::size_t>(blocks.height);
    // Starts at zero. The route by fits alone leaves known pixels that way, which is why only the
    // unknown ones are valid for the caller.
    std::vector<std::uint8_t> matte(static_cast<std::size_t>(region.width) *
                                    static_cast<std::size_t>(region.height));
    const auto at = [&](int x, int y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(region.width) +
               static_cast<std::size_t>(x);
    };
    const int team = lib::Team(area);
    // The limit is inclusive: blocks of 2048 x 2048 pixels are still refined, anything larger goes
    // by the fits.
    if (settings.refineIterations > 0 && area <= kRefinePixels) {
        Level fine;
        for (auto& plane : fine.colour) {
            plane.Reset(blocks.width, blocks.height);
        }
        fine.labels.Reset(blocks.width, blocks.height);
#pragma omp parallel for schedule(static) num_threads(team)
        // Each row writes only its own pixels, so the threads need no lock.
        for (int y = 0; y < blocks.height; ++y) {
            for (int x = 0; x < blocks.width; ++x) {
                float c[3];
                input.Colour(blocks.x0 + x, blocks.y0 + y, c);
                for (std::size_t k = 0; k < 3; ++k) {
                    fine.colour[k](x, y) = c[k];
                }
                fine.labels(x, y) = input.TrimapLabel(blocks.x0 + x, blocks.y0 + y);
            }
        }
        lib::SolverSettings refine;
        refine.fineIterations = settings.refineIterations;
        // On this route the margin is handed to the solver; the route by fits applies it itself,
        // pixel by pixel.
        refine.freezeMargin = settings.snap;
        // fine is moved from here and must not be read afterwards.
        const Plane<float> full = lib::RefineFromCoarse(coarse, coarseAlpha, std::move(fine),
                                                        factor, kPriorWeight, refine);
#pragma omp parallel for schedule(static) num_threads(team)
        // The refined plane starts at the blocks' corner, so dx and dy pick the region out and
        // drop the extra border.
        for (int y = 0; y < region.height; ++y) {
            for (int x = 0; x < region.width; ++x) {
                matte[at(x, y)] = Byte(full(x + dx, y + dy));
            }
        }
        return matte;
    }
    // The fits come from the reduced planes and are evaluated at full-size positions counted from
    // the blocks' corner, hence dx and dy again. Colours are read from the input one pixel at a
    // time, so no full-size colour plane is built.
    const lib::AlphaFits fits(coarse, coarseAlpha, lib::SolverSettings{}.upsampleEpsilon, factor);
#pragma omp parallel for schedule(dynamic, 16) num_threads(team)
    for (int y = 0; y < region.height; ++y) {
        const lib::AlphaFits::Row row = fits.RowAt(y + dy);
        for (int x = 0; x < region.width; ++x) {
            // Known pixels are skipped before any colour is read, so the work per row varies with
            // its unknown pixels; the dynamic schedule evens that out.
            if (input.TrimapLabel(region.x0 + x, region.y0 + y) != lib::kUnknown) {
                continue;
            }
            float c[3];
            input.Colour(region.x0 + x, region.y0 + y, c);
            float a = fits.At(row, x + dx, c);
            // With the default snap of 5/255, about 0.0196, an alpha of 0.015 becomes 0 and 0.985
            // becomes 1, while 0.5 is kept.
            a = a <= settings.snap ? 0.0f : (a >= 1.0f - settings.snap ? 1.0f : a);
            matte[at(x, y)] = Byte(a);
        }
    }
    return matte;
}

} // namespace velorin::net
