// SPDX-License-Identifier: MIT
// The shared data's pictures as bytes, for the tests that run the library on them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <png.h>
#include <vector>

namespace velorin::test {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes; // rows of width * channels bytes
};

// `path` decoded into `format` (PNG_FORMAT_BGR, PNG_FORMAT_GRAY, ...); false if it cannot be.
inline bool LoadPng(const std::filesystem::path& path, png_uint_32 format, Picture& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return false;
    }
    image.format = format;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.bytes.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr) != 0;
}

} // namespace velorin::test
