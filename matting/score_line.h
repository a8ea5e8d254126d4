// SPDX-License-Identifier: MIT
// The scores of a finished run as every program prints them, from the matte and trimap as a
// run leaves them (rows of a stride, bytes 0..255).
#pragma once

#include "matting/matte_metrics.h"

#include <cstdint>
#include <span>
#include <string>

namespace velorin::matting {

// The errors of matte against truth over trimap's unknown pixels, as ErrorsText writes them;
// matte and trimap hold truth's height rows of stride bytes. "" when memory is short.
std::string ScoreLine(std::span<const std::uint8_t> matte, std::span<const std::uint8_t> trimap,
                      int stride, const GreyPlane& truth);

} // namespace velorin::matting
