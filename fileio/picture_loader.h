// SPDX-License-Identifier: MIT
// Decodes a picture file (BMP, JPEG, PNG and whatever else Qt Gui reads) into a Picture of
// 24-bit blue-green-red pixels. The resolution stored in the file is ignored: the picture's
// HIMETRIC size follows from its pixel size, so importing it gives exactly those pixels.
#pragma once

#include "image/picture.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velorin::fileio {

// Pictures larger than this many pixels are refused before they are decoded.
inline constexpr std::int64_t kMaxPicturePixels = 100'000'000;
// Qt's own guard against decompression bombs, in megabytes of decoded image; it must hold a
// picture of kMaxPicturePixels in the widest format a decoder may choose (4 bytes a pixel).
inline constexpr int kDecodeLimitMb = 1024;

// nullopt when the file is missing, not a picture, cannot be decoded, or claims a size beyond
// kMaxPicturePixels. Never throws.
// The picture is decoded for `screen`, the one it is to be shown on.
std::optional<image::Picture> DecodePicture(const std::string& path,
                                            const image::Screen& screen = image::Screen{}) noexcept;

// The same, and on failure reason says why in a short Chinese sentence (for a message box).
std::optional<image::Picture> DecodePicture(const std::string& path, std::string& reason,
                                            const image::Screen& screen = image::Screen{}) noexcept;

} // namespace velorin::fileio
