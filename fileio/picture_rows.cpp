// SPDX-License-Identifier: MIT
#include "fileio/picture_rows.h"

#include <algorithm>
#include <cstddef>

#include <QImage>

namespace velorin::fileio {

namespace {

// Repacks a decoded picture, row by row, into a caller's buffer of blue, green, red bytes.
// CopyAsBgr validates the buffer once, then picks a loop by pixel format: byte formats are copied
// or swapped directly, and 32-bit, indexed and rare formats go through Store as QRgb values.
std::size_t Size(int v) {
    return static_cast<std::size_t>(v);
}

void Store(std::span<std::uint8_t> out, std::size_t x, QRgb c) {
    out[3 * x] = static_cast<std::uint8_t>(qBlue(c));
    out[3 * x + 1] = static_cast<std::uint8_t>(qGreen(c));
    out[3 * x + 2] = static_cast<std::uint8_t>(qRed(c));
}

// The picture's row y as `count` values of T; scan lines are aligned for any of its pixels.
template <typename T> std::span<const T> Pixels(const QImage& q, int y, std::size_t count) {
    return {reinterpret_cast<const T*>(q.constScanLine(y)), count};
}

} // namespace

bool CopyAsBgr(const QImage& picture, std::span<std::uint8_t> pixels, int stride) {
    const int width = picture.width();
    const int height = picture.height();
    // The last row needs no padding: 2 x 3 pixels at stride 8 need 2 * 8 + 6 = 22 bytes, not 24.
    // isNull is tested first, so height - 1 cannot be negative when it is converted to an unsigned
    // size.
    if (picture.isNull() || stride < 3 * width ||
        pixels.size() < Size(height - 1) * Size(stride) + 3 * Size(width)) {
        return false;
    }
    const std::size_t w = Size(width);
    // Fetched once, since colorTable() returns a list by value and would otherwise be called for
    // each row.
    const QList<QRgb> table = picture.colorTable();
    for (int y = 0; y < height; ++y) {
        const auto out = pixels.subspan(Size(y) * Size(stride), 3 * w);
        switch (picture.format()) {
        case QImage::Format_BGR888: {
            const auto in = Pixels<uchar>(picture, y, 3 * w);
            std::copy(in.begin(), in.end(), out.begin());
            break;
        }
        case QImage::Format_RGB888: {
            const auto in = Pixels<uchar>(picture, y, 3 * w);
            for (std::size_t i = 0; i < 3 * w; i += 3) {
                // Red and blue trade places: bytes 10, 20, 30 become 30, 20, 10.
                out[i] = in[i + 2];
                out[i + 1] = in[i + 1];
                out[i + 2] = in[i];
            }
            break;
        }
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
            for (std::size_t x = 0; const QRgb c : Pixels<QRgb>(picture, y, w)) {
                Store(out, x++, c);
            }
            break;
        case QImage::Format_ARGB32_Premultiplied:
            for (std::size_t x = 0; const QRgb c : Pixels<QRgb>(picture, y, w)) {
                // Premultiplied channels are scaled down by alpha, so storing them directly would
                // darken translucent pixels: red 64 at alpha 128 stands for about 128. At alpha 0
                // the colour is gone and the result is black.
                Store(out, x++, qUnpremultiply(c));
            }
            break;
        case QImage::Format_Grayscale8:
            for (std::size_t x = 0; const uchar v : Pixels<uchar>(picture, y, w)) {
                out[3 * x] = v;
                out[3 * x + 1] = v;
                out[3 * x + 2] = v;
                ++x;
            }
            break;
        case QImage::Format_Indexed8:
            for (std::size_t x = 0; const uchar i : Pixels<uchar>(picture, y, w)) {
                // An index past the table is black, as QImage::pixel would give with a warning.
                Store(out, x++, i < table.size() ? table[i] : qRgb(0, 0, 0));
            }
            break;
        default:
            // Rarer formats (16 bits a channel, 1 bit a pixel, ...) pixel by pixel.
            for (int x = 0; x < width; ++x) {
                // pixel() looks up the format on each call, which is slow but handles layouts that
                // have no loop of their own.
                Store(out, Size(x), picture.pixel(x, y));
            }
            break;
        }
    }
    return true;
}

} // namespace velorin::fileio
