// SPDX-License-Identifier: MIT
// Small pictures and file helpers shared by the fileio tests.
#pragma once

#include "image/cimage.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace velorin::fileio::test {

// Channels are int and not bytes, so differences can go below zero and a failure prints numbers
// instead of characters.
struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};

inline void PrintTo(const Bgr& p, std::ostream* os) {
    *os << "(" << p.b << ", " << p.g << ", " << p.r << ")";
}

// The offset uses the stride and not three times the width, because rows are padded. Callers must
// keep x and y inside the picture.
inline Bgr PixelAt(const image::Cimage& img, int x, int y) {
    const auto stride = static_cast<std::size_t>(img.Stride());
    const auto p = img.Pixels().subspan(
        static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x), 3);
    return {p[0], p[1], p[2]};
}

// pixelColor resolves palettes and other storage formats, so any decoded file can be compared with
// a Cimage at the same x and y.
inline Bgr PixelAt(const QImage& img, int x, int y) {
    const QColor c = img.pixelColor(x, y);
    return {c.blue(), c.green(), c.red()};
}

// Every pixel a different colour; row padding set to 0xEE so a writer that reads it shows.
inline image::Cimage Pattern(int width, int height) {
    image::Cimage img;
    if (!img.CreateNewImage(width, height)) {
        return img;
    }
    for (int y = 0; y < height; ++y) {
        const auto stride = static_cast<std::size_t>(img.Stride());
        const auto row = img.Pixels().subspan(static_cast<std::size_t>(y) * stride, stride);
        // Fills the entire row first; the pixels written next cover all of it but the padding.
        for (int i = 0; i < img.Stride(); ++i) {
            row[static_cast<std::size_t>(i)] = 0xEE;
        }
        for (int x = 0; x < width; ++x) {
            const auto i = 3 * static_cast<std::size_t>(x);
            // The casts wrap at 256: x = 7 gives 283, stored as 27.
            row[i] = static_cast<std::uint8_t>(40 * x + 3);
            row[i + 1] = static_cast<std::uint8_t>(70 * y + 11);
            row[i + 2] = static_cast<std::uint8_t>(255 - 25 * (x + y));
        }
    }
    return img;
}

inline std::filesystem::path PathOf(const QString& path) {
    // char8_t marks the bytes as UTF-8, so the path doesn't depend on the locale.
    return std::filesystem::path(reinterpret_cast<const char8_t*>(path.toUtf8().constData()));
}

// A file that can't be opened reads as no content, without an error.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
    // Replaces any earlier content; the temporary stream closes at the end of the statement.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A BMP header claiming width x height 24-bit pixels, and none of them.
inline std::vector<std::uint8_t> BmpHeaderClaiming(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> b(54, 0);
    const auto put32 = [&b](std::size_t at, std::uint64_t v) {
        for (std::size_t i = 0; i < 4; ++i) {
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    const std::uint64_t rows = (3 * std::uint64_t{width} + 3) / 4 * 4 * height;
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54 + rows);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    b[26] = 1;
    b[28] = 24;
    put32(34, rows);
    return b;
}

// image as a JPEG with an EXIF block saying "turn a quarter to the right" (orientation 6).
inline std::vector<std::uint8_t> TurnedJpeg(const QImage& image) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.end());
    const std::vector<std::uint8_t> exif{
        0xFF, 0xE1, 0,    34,   'E', 'x', 'i', 'f', 0, 0, // APP1
        'M',  'M',  0,    42,   0,   0,   0,   8,         // big-endian TIFF header
        0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1,
        0,    6,    0,    0,    0,   0,   0,   0}; // one entry, no next
    bytes.insert(bytes.begin() + 2, exif.begin(), exif.end());
    return bytes;
}

} // namespace velorin::fileio::test
