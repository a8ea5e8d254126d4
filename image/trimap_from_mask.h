// SPDX-License-Identifier: MIT
// A trimap made from a mask, such as a segmenter's output: foreground and background by the mask,
// unknown in a band of a given width on both sides of its edge.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velorin::image {

inline constexpr std::uint8_t kMaskTrimapUnknown = 128;
inline constexpr double kDefaultMaskSplit = 0.5;

struct MaskBand {
    int pixels = 10;                  // the band's width on each side of the edge
    double split = kDefaultMaskSplit; // a pixel above split * 255 is foreground
};

// mask: width * height grey bytes, packed rows, row 0 on top. A pixel is foreground when its
// value is above band.split * 255 (a soft mask splits at its middle by default), else background.
// The trimap, in the same layout, is 255 on foreground and 0 on background, except
// kMaskTrimapUnknown where the Euclidean distance from the pixel to the nearest pixel of the
// other side is at most band.pixels image pixels: a band that wide on each side of the edge,
// none for 0. The cost does not grow with the band. Empty when the sizes do not match.
std::vector<std::uint8_t> TrimapFromMask(std::span<const std::uint8_t> mask, int width, int height,
                                         MaskBand band);

} // namespace velorin::image
