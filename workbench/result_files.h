// SPDX-License-Identifier: MIT
// The workbench's files besides pictures: grey pictures read as trimaps and ground truth, and
// the trimap, matte and cut-out written. A file is written whole or not at all.
#pragma once

#include "image/cimage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velorin::workbench {

// One byte a pixel, rows of Stride bytes.
struct GreyPicture {
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    std::vector<std::uint8_t> Values;
    bool Grey = true;         // false when some pixel's channels differ (Values then hold red)
    std::vector<double> Unit; // when asked for: Width * Height values in [0, 1] (16-bit kept)
};

// Grey bytes of a picture: Height rows of Stride bytes, Width of them used.
struct GreyBytes {
    std::span<const std::uint8_t> Values;
    int Stride = 0;
    int Width = 0;
    int Height = 0;
};

// Any picture the loader reads, decoded once and turned as its EXIF orientation says, with its
// values in [0, 1] as velorin-matte reads ground truth when withUnit; nullopt with reason (a
// Chinese sentence) when it fails.
std::optional<GreyPicture> LoadGreyPicture(const std::string& path, std::string& reason,
                                           bool withUnit = false);

// Each save returns false with reason (a Chinese sentence) when it fails.

// As the bench saves its trimap: a 24-bit grey picture, PNG or BMP by the name's suffix (any
// other suffix: false).
[[nodiscard]] bool SaveTrimapPicture(const std::string& path, const GreyBytes& trimap,
                                     std::string& reason);

// 8-bit grey PNG, BMP or TIFF by the name's suffix (any other suffix: false).
[[nodiscard]] bool SaveAlphaPicture(const std::string& path, const GreyBytes& values,
                                    std::string& reason);

// 32-bit RGBA PNG from packed rows, alpha not premultiplied.
[[nodiscard]] bool SaveRgbaPng(const std::string& path, std::span<const std::uint8_t> rgba,
                               int width, int height, std::string& reason);

} // namespace velorin::workbench
