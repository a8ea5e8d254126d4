// SPDX-License-Identifier: MIT
// The matting modes of velorin-matte. Both return false with one line of text on bad input.
#pragma once

#include "matting/library_binding.h"
#include "tools/matte_images.h"
#include "tools/matte_options.h"

#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace velorin::tools {

struct MattingCall {
    double ms = 0;                          // the call alone
    int result = 0;                         // what AlphaMatting returned
    std::string detail;                     // after a failure, the library's own words
    std::vector<VelorinLevelStatus> levels; // how the solver went, when asked
};

// Where the modes write: results (the time, the per-case lines and the summary), log (progress
// and notes) and table, the standard output a CSV named "-" goes to.
struct MatteStreams {
    std::ostream& results;
    std::ostream& log;
    std::ostream& table;
};

// One call of the library on a copy of the trimap; with solverStatus, the solver's levels too,
// with lastError the library's words on a failure.
MattingCall RunMatting(matting::AlphaMattingFn alphaMatting, const BgrImage& image,
                       const GreyImage& trimap, const std::array<int, 3>& params, GreyImage& matte,
                       matting::SolverStatusFn solverStatus = nullptr,
                       matting::LastErrorFn lastError = nullptr);

// The library's entry points; estimateForeground may be null when no cut-out is asked for,
// solverStatus when the solver's levels are not to be printed (--verbose).
struct MattingFunctions {
    matting::AlphaMattingFn alphaMatting = nullptr;
    matting::EstimateForegroundFn estimateForeground = nullptr;
    matting::SolverStatusFn solverStatus = nullptr;
    matting::LastErrorFn lastError = nullptr;
};

// IMAGE TRIMAP OUT.png: writes the matte (and with --cutout the cut-out) and prints
// "time_ms <ms>" of the matting call to results. A negative return of AlphaMatting, or 1
// (nothing known), is an error saying what the code means, and nothing is written; another
// positive return (of another library) is noted on log.
[[nodiscard]] bool MatteOneFile(const MatteOptions& options, const MattingFunctions& library,
                                const MatteStreams& streams, std::string& error);

// The cap on each call's threads that --threads and --jobs ask for: with N jobs, max(1, T / N),
// T the --threads value or the processors this process may run on; 0 for no cap.
int ThreadsPerCall(const MatteOptions& options);

// --dataset DIR: every case folder (image.*, trimap.*, alpha.* for ground truth) in name order; a
// line per case and a summary line to results, progress and what went wrong with a case to log,
// a row per case to the CSV. A case that cannot be read, knows nothing or fails in the library
// gets that status, stays out of the means, and the rest run; false at the end then.
[[nodiscard]] bool MatteDataset(const MatteOptions& options, const MattingFunctions& library,
                                const MatteStreams& streams, std::string& error);

} // namespace velorin::tools
