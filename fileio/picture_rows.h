// SPDX-License-Identifier: MIT
// Decoded pictures into our 24-bit blue-green-red rows, converted on the calling thread: Qt's own
// format conversion splits a large picture over its thread pool and waits for those threads,
// and where none can be started (a memory limit) it waits for ever.
#pragma once

#include <cstdint>
#include <span>

class QImage;

namespace velorin::fileio {

// Writes every pixel of picture into rows of stride bytes (3 bytes a pixel, blue first), which
// must hold height rows of at least 3 * width bytes; row padding is left as it is. Alpha is
// dropped: a pixel keeps its colour as stored (premultiplied pictures are unpremultiplied), as
// QImage::pixel gives it. False, writing nothing, when pixels is too small or picture is null.
[[nodiscard]] bool CopyAsBgr(const QImage& picture, std::span<std::uint8_t> pixels, int stride);

} // namespace velorin::fileio
