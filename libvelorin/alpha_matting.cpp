// SPDX-License-Identifier: MIT
// The C entry point: argument checks, degenerate trimaps, and the copy of the matte into the
// caller's buffer once everything that can fail has succeeded.
#include "libvelorin/entry_steps.h"
#include "libvelorin/matte.h"
#include "libvelorin/thread_budget.h"
#include "libvelorin/velorin.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <vector>

namespace {

using velorin::lib::Input;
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
    Input input;
    if (const int code = velorin::lib::CheckArguments(pixels, trimap, width, height, stride,
                                                      trimapStride, input);
        code != VELORIN_OK) {
        return code;
    }
    const velorin::lib::TrimapScan scan = velorin::lib::ScanTrimap(input);
    if (int code = VELORIN_OK; velorin::lib::SettleTrimap(input, scan, trimap, code)) {
        return code;
    }
    const Region region = velorin::lib::AroundUnknown(input, scan.unknown, kMargin);
    const Params params{
        std::clamp(p1, VELORIN_RAYS_MIN, VELORIN_RAYS_MAX),
        std::clamp(p2, VELORIN_EXPANSION_RADIUS_MIN, VELORIN_EXPANSION_RADIUS_MAX),
        std::clamp(p3, VELORIN_EXPANSION_THRESHOLD_MIN, VELORIN_EXPANSION_THRESHOLD_MAX)};
    const std::vector<std::uint8_t> matte =
        velorin::lib::ComputeMatte(input, params, region, report);
    velorin::lib::WriteMatte(input, region, matte, trimap);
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

// Reads the report of the last AlphaMatting call on the same thread. The return value is the full
// level count even when fewer were copied, so a caller can pass null first to learn the size.
extern "C" int VelorinSolverStatus(VelorinLevelStatus* levels, int capacity) {
    const velorin::lib::SolveReport& report = g_LastSolve;
    if (levels != nullptr && capacity > 0) {
        // Capacity is positive here, so the cast cannot turn a negative into a huge size. With 5
        // levels and room for 3, 3 are written and 5 returned.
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
