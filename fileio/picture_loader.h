// SPDX-License-Identifier: MIT
// Decodes a picture file (BMP, JPEG, PNG and whatever else Qt Gui reads) into a Picture of
// 24-bit blue-green-red pixels. The resolution stored in the file is ignored: the picture's
// HIMETRIC size follows from its pixel size, so importing it gives exactly those pixels.
#pragma once

#include "fileio/picture_file.h"
#include "image/picture.h"

#include <optional>
#include <string>

namespace velorin::fileio {

// nullopt when the file is missing or not a regular file, not a picture, truncated, cannot be
// decoded, or claims a size beyond kMaxPicturePixels or beyond what its data holds (see
// picture_file.h). Never throws.
// The picture is decoded for `screen`, the one it is to be shown on.
std::optional<image::Picture> DecodePicture(const std::string& path,
                                            const image::Screen& screen = image::Screen{}) noexcept;

// The same, and on failure reason says why in a short Chinese sentence (for a message box);
// orientation says whether an EXIF orientation tag turns the picture.
std::optional<image::Picture>
DecodePicture(const std::string& path, std::string& reason,
              const image::Screen& screen = image::Screen{},
              Orientation orientation = Orientation::AsStored) noexcept;

} // namespace velorin::fileio
