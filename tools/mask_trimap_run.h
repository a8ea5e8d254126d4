// SPDX-License-Identifier: MIT
// The trimap mode of velorin-matte: a trimap made from a mask, no matting library needed.
#pragma once

#include "tools/matte_options.h"
#include "tools/matte_run.h"

#include <string>

namespace velorin::tools {

// --trimap-from-mask MASK --band N OUT: writes the trimap in OUT's format and prints
// "unknown <pixels>" to results; false with one line on a bad mask or name.
[[nodiscard]] bool TrimapFromMaskFile(const MatteOptions& options, const MatteStreams& streams,
                                      std::string& error);

} // namespace velorin::tools
