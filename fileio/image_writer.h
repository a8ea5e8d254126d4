// SPDX-License-Identifier: MIT
// Writes an image buffer to a BMP, JPEG, PNG or GIF file. The encoders are a fixed table found
// by MIME type; a file is either written whole or left as it was (fileio/whole_file.h).
#pragma once

#include "fileio/whole_file.h"
#include "image/cimage.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class QIODevice;
class QImage;

namespace GdipSaveImage { // NOLINT(readability-identifier-naming): the module's fixed name

// An encoder's class identifier: 16 bytes held as four 32-bit integers.
using Clsid = std::array<std::uint32_t, 4>;

// Encodes the image to the device; quality is already clamped (read by JPEG only).
using EncodeFn = bool (*)(const QImage& image, QIODevice& out, int quality);

struct ImageCodecInfo {
    Clsid ClassId{};
    const char16_t* MimeType = nullptr; // zero-terminated, lower case
    EncodeFn Encode = nullptr;
};

// The four writers in lookup order: image/bmp, image/jpeg, image/png, image/gif.
std::span<const ImageCodecInfo> Encoders();

// 1-based position of the first encoder whose MIME type equals mimeType without regard to
// ASCII letter case, its identifier copied to clsid; -1 (clsid untouched) when none matches.
int GetEncoderClsid(std::string_view mimeType, Clsid& clsid);
int GetEncoderClsid(std::span<const ImageCodecInfo> encoders, std::string_view mimeType,
                    Clsid& clsid);

// A zero-terminated UTF-16 text as UTF-8; "" for an empty text or a null address.
std::string PtrToString(const char16_t* text);

// Format 1 BMP, 2 JPEG (quality clamped to 0...100), 3 PNG, 4 GIF; any other writes nothing.
// fileName is UTF-8; resolution in dots per inch, 0 or less keeps the writer's default.
// False for an image without pixels, an unknown format or a file that cannot be written whole
// (a full disk, a folder where no new file can be made); an existing file then keeps its old
// content. A link at fileName is followed to the file it names.
[[nodiscard]] bool SaveImage(const velorin::image::Cimage& image, const std::string& fileName,
                             int format, int quality, int resolution);

// The same; with Links::Replace a link at fileName is itself replaced, never written through.
// why, when given, tells what failed.
[[nodiscard]] bool SaveImage(const velorin::image::Cimage& image, const std::string& fileName,
                             int format, int quality, int resolution, velorin::fileio::Links links,
                             velorin::fileio::WriteResult* why = nullptr);

} // namespace GdipSaveImage
