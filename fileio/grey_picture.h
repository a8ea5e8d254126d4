// SPDX-License-Identifier: MIT
// Pictures as the command-line tool and the workbench read and write them: a file decoded once
// (turned as its EXIF orientation says) into blue-green-red rows, or into 8-bit grey with a check
// that it is grey and, for ground truth, values in [0, 1] that keep 16-bit precision; rows
// packed; colours with a matte as RGBA; the lossless formats a grey picture is written in, by
// its name's suffix; and a grey picture written whole (fileio/whole_file.h).
#pragma once

#include "fileio/picture_file.h"
#include "fileio/whole_file.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QImage;

namespace velorin::fileio {

// 24-bit blue-green-red rows, each 3 * width rounded up to a multiple of 4 bytes.
struct BgrImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels; // height * stride
};

// One byte per pixel, rows of `stride` bytes (the width rounded up to a multiple of 4).
struct GreyImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels; // height * stride, padding 0
};

struct GreyFile {
    // 8-bit grey as stored, 16-bit grey rounded to 8 bits, or a colour picture's red channel.
    GreyImage image;
    bool grey = true; // false when some pixel's channels differ (a colour photo)
    // width * height values in [0, 1] when asked for: v / 255, or v / 65535 for 16-bit grey.
    std::vector<double> unit;
};

enum class UnitValues { Skip, Make };

[[nodiscard]] std::optional<BgrImage> LoadBgrFile(const std::string& path,
                                                  ReadResult& why) noexcept;
[[nodiscard]] std::optional<GreyFile> LoadGreyFile(const std::string& path, UnitValues unit,
                                                   ReadResult& why) noexcept;

// The suffix of path in lower case (".png"), "" for none.
std::string LowerSuffix(const std::string& path);
// Whether Qt's TIFF plugin is installed here.
bool CanWriteTiff();
// The format a grey picture named path is written in without loss: "PNG", "BMP" or "TIFF" (where
// it can be written), from the suffix in any letter case; "" for any other suffix.
std::string LosslessFormat(const std::string& path);

// The used bytes of height rows of stride bytes, width of each, without the padding.
std::vector<std::uint8_t> PackedRows(std::span<const std::uint8_t> bytes, int stride, int width,
                                     int height);
// A grey image's values as v / 255, row by row without padding.
std::vector<double> ToUnitValues(const GreyImage& image);

// Colours (blue-green-red rows) with the alpha rows as an RGBA picture, not premultiplied; a null
// picture when memory is short.
QImage RgbaPicture(std::span<const std::uint8_t> bgr, int bgrStride,
                   std::span<const std::uint8_t> alpha, int alphaStride, int width, int height);

// Height rows of stride bytes, width of each, as an 8-bit grey picture in format ("PNG", "BMP",
// "TIFF"), written whole or not at all.
[[nodiscard]] WriteResult SaveGreyPicture(const std::string& path,
                                          std::span<const std::uint8_t> values, int stride,
                                          int width, int height, const std::string& format);

} // namespace velorin::fileio
