// SPDX-License-Identifier: MIT
// The C entry point: argument checks, degenerate trimaps, and the copy of the matte into the
// caller's buffer once everything that can fail has succeeded.
#include "libvelorin/buffer_extent.h"
#include "libvelorin/matte.h"
#include "libvelorin/parallel.h"
#include "libvelorin/thread_budget.h"
#include "libvelorin/velorin.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <vector>

namespace {

using velorin::lib::Box;
using velorin::lib::Extent;
using velorin::lib::Input;
using velorin::lib::Label;
using velorin::lib::Params;
using velorin::lib::Region;

// How the solver went in the calling thread's last call.
thread_local velorin::lib::SolveReport g_LastSolve;

// Unknown band grown by this much: the Laplacian's windows reach 2 pixels from an unknown one.
constexpr int kMargin = 2;

// NOLINTBEGIN(bugprone-easily-swappable-parameters): the C entry point's own signature
int Run(const unsigned char* pixels, unsigned char* trimap, int width, int height, int stride,
        int trimapStride, int p1, int p2, int p3, velorin::lib::SolveReport* report) {
    // NOLINTEND(bugprone-easily-swappable-parameters)
    if (pixels == nullptr || trimap == nullptr) {
        return VELORIN_ERROR_NULL;
    }
    if (width <= 0 || height <= 0) {
        return VELORIN_ERROR_SIZE;
    }
    if (static_cast<std::int64_t>(stride) < 3 * static_cast<std::int64_t>(width)) {
        return VELORIN_ERROR_STRIDE;
    }
    if (trimapStride < width) {
        return VELORIN_ERROR_TRIMAP_STRIDE;
    }
    const std::int64_t imageBytes = Extent(height, stride, 3 * static_cast<std::int64_t>(width));
    const std::int64_t trimapBytes = Extent(height, trimapStride, width);
    if (static_cast<std::int64_t>(width) * height > std::numeric_limits<std::int32_t>::max() ||
        imageBytes < 0 || trimapBytes < 0 || !velorin::lib::Addressable(pixels, imageBytes) ||
        !velorin::lib::Addressable(trimap, trimapBytes)) {
        return VELORIN_ERROR_TOO_LARGE;
    }
    Input input;
    input.pixels = {pixels, static_cast<std::size_t>(imageBytes)};
    input.trimap = {trimap, static_cast<std::size_t>(trimapBytes)};
    input.width = width;
    input.height = height;
    input.stride = stride;
    input.trimapStride = trimapStride;

    std::int64_t foreground = 0;
    std::int64_t background = 0;
    int x0 = width; // bounds of the unknown pixels, none while x1 < 0
    int y0 = height;
    int x1 = -1;
    int y1 = -1;
    const int team =
        velorin::lib::Team(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto row = [&](int y) {
        return std::span(trimap, input.trimap.size())
            .subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(trimapStride),
                     static_cast<std::size_t>(width));
    };
    const auto unknown = [](unsigned char v) { return v != 0 && v != 255; };
#pragma omp parallel for schedule(static) num_threads(team) reduction(+ : foreground, background) \
    reduction(min : x0, y0) reduction(max : x1, y1)
    for (int y = 0; y < height; ++y) {
        // Counted in a pass without branches; the unknown pixels' bounds searched from both
        // ends only where the row holds any.
        const auto values = row(y);
        int f = 0;
        int b = 0;
        for (const unsigned char v : values) {
            f += v == 255 ? 1 : 0;
            b += v == 0 ? 1 : 0;
        }
        foreground += f;
        background += b;
        if (f + b < width) {
            const auto first = std::find_if(values.begin(), values.end(), unknown);
            const auto last = std::find_if(values.rbegin(), values.rend(), unknown);
            x0 = std::min(x0, static_cast<int>(first - values.begin()));
            x1 = std::max(x1, static_cast<int>(values.rend() - last) - 1);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    const Box box{x0, y0, x1, y1};
    if (box.x1 < 0) {
        return VELORIN_OK; // nothing unknown: the trimap already is the matte
    }
    if (foreground == 0 && background == 0) {
        return VELORIN_NOTHING_KNOWN;
    }
    if (foreground == 0 || background == 0) {
        const unsigned char fill = foreground == 0 ? 0 : 255;
        for (int y = box.y0; y <= box.y1; ++y) {
            for (unsigned char& v : row(y)) {
                v = v == 0 || v == 255 ? v : fill;
            }
        }
        return VELORIN_OK;
    }
    Region region;
    region.x0 = std::max(0, box.x0 - kMargin);
    region.y0 = std::max(0, box.y0 - kMargin);
    region.width = std::min(width - 1, box.x1 + kMargin) - region.x0 + 1;
    region.height = std::min(height - 1, box.y1 + kMargin) - region.y0 + 1;

    const Params params{
        std::clamp(p1, VELORIN_RAYS_MIN, VELORIN_RAYS_MAX),
        std::clamp(p2, VELORIN_EXPANSION_RADIUS_MIN, VELORIN_EXPANSION_RADIUS_MAX),
        std::clamp(p3, VELORIN_EXPANSION_THRESHOLD_MIN, VELORIN_EXPANSION_THRESHOLD_MAX)};
    const std::vector<std::uint8_t> matte =
        velorin::lib::ComputeMatte(input, params, region, report);

    const auto regionWidth = static_cast<std::size_t>(region.width);
#pragma omp parallel for schedule(static) num_threads(team)
    for (int ry = 0; ry < region.height; ++ry) {
        const auto out =
            row(region.y0 + ry).subspan(static_cast<std::size_t>(region.x0), regionWidth);
        const auto in =
            std::span(matte).subspan(static_cast<std::size_t>(ry) * regionWidth, regionWidth);
        // Every byte stored, known ones unchanged: a select, which vectorises.
        for (std::size_t x = 0; x < regionWidth; ++x) {
            const unsigned char v = out[x];
            const unsigned char m = in[x];
            out[x] = unknown(v) ? m : v;
        }
    }
    return VELORIN_OK;
}

} // namespace

extern "C" int AlphaMatting(const unsigned char* pixels, unsigned char* trimap, int width,
                            int height, int stride, int trimapStride, int p1, int p2, int p3) {
    struct Arguments {
        const unsigned char* pixels;
        unsigned char* trimap;
        int width, height, stride, trimapStride, p1, p2, p3;
        velorin::lib::SolveReport* report; // the calling thread's, not the call's thread's
    } args{pixels, trimap, width, height, stride, trimapStride, p1, p2, p3, &g_LastSolve};

    g_LastSolve.clear();
    // A call that ran out of memory and is run again on fewer threads reports the last run.
    return velorin::lib::RunCall(
        [](void* context) {
            const Arguments& a = *static_cast<const Arguments*>(context);
            a.report->clear();
            return Run(a.pixels, a.trimap, a.width, a.height, a.stride, a.trimapStride, a.p1, a.p2,
                       a.p3, a.report);
        },
        &args, VELORIN_ERROR_NO_MEMORY, VELORIN_ERROR_INTERNAL);
}

extern "C" int VelorinSolverStatus(VelorinLevelStatus* levels, int capacity) {
    const velorin::lib::SolveReport& report = g_LastSolve;
    if (levels != nullptr && capacity > 0) {
        const std::span<VelorinLevelStatus> out(
            levels, std::min(report.size(), static_cast<std::size_t>(capacity)));
        for (std::size_t l = 0; l < out.size(); ++l) {
            const velorin::lib::LevelReport& r = report[l];
            out[l] = {static_cast<int>(l), r.width,    r.height, static_cast<int>(r.unknown),
                      r.iterations,        r.residual, r.threads};
        }
    }
    return static_cast<int>(report.size());
}
