// SPDX-License-Identifier: MIT
// Foreground colours in velorin-matte: one call of the library, cut-out files, and the scoring
// mode on composites whose foreground is known.
#pragma once

#include "matting/library_binding.h"
#include "tools/matte_images.h"
#include "tools/matte_options.h"
#include "tools/matte_run.h"

#include <cstddef>
#include <string>

namespace velorin::tools {

// One call of the foreground estimate under `matte`; `foreground` gets the image's layout.
MattingCall RunForeground(matting::EstimateForegroundFn estimateForeground, const BgrImage& image,
                          const GreyImage& matte, BgrImage& foreground);

// The estimated colours with the matte as alpha, as an RGBA PNG at `path`; false with one line
// when the library fails or the file cannot be written.
[[nodiscard]] bool WriteCutout(matting::EstimateForegroundFn estimateForeground,
                               const BgrImage& image, const GreyImage& matte,
                               const std::string& path, std::string& error);

// Mean over the pixels with 0 < alpha < 255 of alpha * |estimate - truth|, per channel, on the
// 0..255 scale; `fractional` receives their number (the mean is 0 when there are none).
double ForegroundError(const BgrImage& estimate, const BgrImage& truth, const GreyImage& alpha,
                       std::size_t& fractional);

// --composites DIR: the foreground estimate of every case folder (image.png, its true alpha.png
// and foreground.png) in name order, under the true alpha; its error and time per case and their
// mean and median to results, progress to log.
[[nodiscard]] bool ScoreComposites(const MatteOptions& options, const MattingFunctions& library,
                                   const MatteStreams& streams, std::string& error);

} // namespace velorin::tools
