// SPDX-License-Identifier: MIT
// The two modes of velorin-matte. Both return false with one line of text on bad input.
#pragma once

#include "matting/library_binding.h"
#include "tools/matte_images.h"
#include "tools/matte_options.h"

#include <array>
#include <ostream>
#include <string>

namespace velorin::tools {

struct MattingCall {
    double ms = 0;  // the call alone
    int result = 0; // what AlphaMatting returned
};

// One call of the library on a copy of the trimap.
MattingCall RunMatting(matting::AlphaMattingFn alphaMatting, const BgrImage& image,
                       const GreyImage& trimap, const std::array<int, 3>& params, GreyImage& matte);

// IMAGE TRIMAP OUT.png: writes the matte and prints "time_ms <ms>" to out; a non-zero return of
// the library is mentioned on log.
[[nodiscard]] bool MatteOneFile(const MatteOptions& options, matting::AlphaMattingFn alphaMatting,
                                std::ostream& out, std::ostream& log, std::string& error);

// --dataset DIR: every case folder in name order; a line per case and a summary line to out,
// progress and non-zero returns of the library to progress.
[[nodiscard]] bool MatteDataset(const MatteOptions& options, matting::AlphaMattingFn alphaMatting,
                                std::ostream& out, std::ostream& progress, std::string& error);

} // namespace velorin::tools
