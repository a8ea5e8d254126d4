// SPDX-License-Identifier: MIT
// The cut-out: foreground colours for the matte (from the library's foreground entry point, or
// the photo's own colours), shown over a checkerboard and written with the matte as alpha.
#pragma once

#include "image/cimage.h"
#include "matting/library_binding.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velorin::workbench {

inline constexpr int kCheckerSquare = 8; // image pixels
inline constexpr std::uint8_t kCheckerLight = 255;
inline constexpr std::uint8_t kCheckerDark = 204;

enum class ColourSource { Library, PhotoNoEntry, PhotoEntryFailed };

struct Foreground {
    image::Cimage Colours; // the picture's size and layout
    ColourSource Source = ColourSource::PhotoNoEntry;
    int EntryResult = 0; // the entry point's return when it was called
};

// Colours from estimate when given and it returns 0, else the pristine pixels. False only
// when memory is short.
[[nodiscard]] bool EstimateForeground(matting::EstimateForegroundFn estimate,
                                      const image::Cimage& pristine,
                                      std::span<const std::uint8_t> matte, int matteStride,
                                      Foreground& foreground);

// The same as a value, nullopt when memory is short; safe on any thread while pristine and
// matte stay unchanged.
std::optional<Foreground> MakeForeground(matting::EstimateForegroundFn estimate,
                                         const image::Cimage& pristine,
                                         std::span<const std::uint8_t> matte, int matteStride);

// What the status bar adds about where the colours came from: nothing when from the library.
std::string ColourNote(const Foreground& foreground);

// What a composite is laid over.
enum class Backdrop { Magenta, Black, White, Checker };

// out (already of the picture's size) = colours over the backdrop by the matte, per channel
// (a f + (255 - a) c) / 255 rounded to nearest.
void ColoursOver(const image::Cimage& colours, std::span<const std::uint8_t> matte, int matteStride,
                 Backdrop backdrop, image::Cimage& out);

// ColoursOver the checkerboard.
void CutoutOverChecker(const image::Cimage& colours, std::span<const std::uint8_t> matte,
                       int matteStride, image::Cimage& out);

// Packed RGBA rows (4 * width bytes each): the colours with the matte as alpha, unpremultiplied.
std::vector<std::uint8_t> CutoutRgba(const image::Cimage& colours,
                                     std::span<const std::uint8_t> matte, int matteStride);

} // namespace velorin::workbench
