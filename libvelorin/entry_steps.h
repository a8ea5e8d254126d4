// SPDX-License-Identifier: MIT
// The steps every AlphaMatting of ours takes around its own matting (the classical library's and
// the learned one's): the argument checks, the trimap's scan, the trimaps settled without
// matting, and the copy of a matte into the caller's unknown pixels.
#pragma once

#include "libvelorin/matte.h"

#include <cstdint>
#include <span>

namespace velorin::lib {

// VELORIN_OK with `input` set over the caller's buffers, or the code of the first fault.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the C entry point's own arguments
int CheckArguments(const unsigned char* pixels, const unsigned char* trimap, int width, int height,
                   int stride, int trimapStride, Input& input);

// The trimap's known pixels and the bounds of its unknown ones (unknown.x1 < 0: none).
struct TrimapScan {
    std::int64_t foreground = 0;
    std::int64_t background = 0;
    Box unknown{0, 0, -1, -1};
};

TrimapScan ScanTrimap(const Input& input);

// True with `code` set when the trimap needs no matting: nothing unknown (VELORIN_OK, left as
// it is), nothing known (VELORIN_NOTHING_KNOWN, left as it is), or one side only (its unknown
// pixels given the other side's value in `trimap`, VELORIN_OK).
bool SettleTrimap(const Input& input, const TrimapScan& scan, unsigned char* trimap, int& code);

// The unknown pixels' bounding box grown by `margin` pixels, within the picture.
Region AroundUnknown(const Input& input, const Box& box, int margin);

// Writes matte (region.width bytes a row) into the unknown pixels of `trimap` within region.
void WriteMatte(const Input& input, Region region, std::span<const std::uint8_t> matte,
                unsigned char* trimap);

} // namespace velorin::lib
