// SPDX-License-Identifier: MIT
// Picture files for the command-line tool (fileio/grey_picture.h): colour in, grey in and out.
// Every failure returns false with one line of text naming the file.
#pragma once

#include "fileio/grey_picture.h"
#include "matting/matte_metrics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velorin::tools {

using fileio::BgrImage;
using fileio::GreyImage;
using matting::GreyPlane;

// The picture named stem.SUFFIX in folder for any suffix of a format the tool reads (letter case
// ignored): .png first, then the others in name order. "" when there is none.
std::string FindPicture(const std::string& folder, const std::string& stem);

[[nodiscard]] bool LoadBgr(const std::string& path, BgrImage& image, std::string& error);

// A colour picture gives its first (red) channel; 16-bit grey is scaled to 8 bits.
[[nodiscard]] bool LoadGrey(const std::string& path, GreyImage& image, std::string& error);

// Like LoadGrey, but a picture whose channels differ anywhere (a colour photo) is refused with
// a line saying what a trimap must hold; grey stored as colour is taken.
[[nodiscard]] bool LoadTrimap(const std::string& path, GreyImage& image, std::string& error);

// Like LoadGrey, as values in [0, 1]; 16-bit grey keeps its precision (v / 65535).
[[nodiscard]] bool LoadUnitGrey(const std::string& path, GreyPlane& plane, std::string& error);

// The format a matte is written in, from the suffix of path (letter case ignored): PNG, BMP or,
// where Qt's plugin is installed, TIFF, which all keep every grey value. nullopt with one line
// for any other suffix.
[[nodiscard]] std::optional<std::string> MatteFormat(const std::string& path, std::string& error);

// 8-bit grey picture in the format of MatteFormat; an existing file is replaced only once the
// whole picture is written, and left as it was on any failure.
[[nodiscard]] bool SaveGrey(const std::string& path, const GreyImage& image, std::string& error);

// True for a name ending in .png (letter case ignored); false with one line otherwise.
[[nodiscard]] bool IsCutoutName(const std::string& path, std::string& error);

// 8-bit RGBA PNG, not premultiplied: the colours with the matte as alpha (same sizes); an
// existing file is replaced only once the whole picture is written.
[[nodiscard]] bool SaveCutoutPng(const std::string& path, const BgrImage& colours,
                                 const GreyImage& matte, std::string& error);

// The bytes of a grey image without row padding, and as values in [0, 1].
std::vector<std::uint8_t> Packed(const GreyImage& image);
GreyPlane ToUnit(const GreyImage& image);

} // namespace velorin::tools
