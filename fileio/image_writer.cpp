// SPDX-License-Identifier: MIT
#include "fileio/image_writer.h"

#include "fileio/whole_file.h"
#include "image/rounding.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <gif_lib.h>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QString>

namespace GdipSaveImage { // NOLINT(readability-identifier-naming): the module's fixed name

namespace {

// Encodes an image buffer as BMP, JPEG, PNG or GIF and stores the result through WriteWholeFile.
// SaveImage turns the format number into a MIME type, looks up that type's class identifier in the
// encoder table, and finds the encoder by the identifier. The encoder writes into memory, and the
// file is written after encoding has succeeded. Qt's writers serve three formats and giflib the
// fourth. The encoders share one signature, so those without a quality setting ignore that
// argument.
constexpr int kMaxDotsPerMeter = std::numeric_limits<int>::max();

bool WriteWithQt(const QImage& image, QIODevice& out, const char* format, int quality) {
    QImageWriter writer(&out, format);
    // A negative quality leaves the writer at its own default; 0 is a real setting and is passed
    // on.
    if (quality >= 0) {
        writer.setQuality(quality);
    }
    return writer.write(image);
}

// Qt's BMP writer converts any pixels but 32-bit ones, splitting a large picture over its thread
// pool and waiting for threads that, under a memory limit, may never start; so it is handed
// 32-bit rows made here.
bool EncodeBmp(const QImage& image, QIODevice& out, int) {
    // SaveImage wraps its pixels as Format_BGR888 and so takes the path below; other formats go to
    // Qt as they are.
    if (image.format() != QImage::Format_BGR888) {
        return WriteWithQt(image, out, "bmp", -1);
    }
    QImage rgb32(image.width(), image.height(), QImage::Format_RGB32);
    if (rgb32.isNull()) {
        return false;
    }
    // A new picture starts with a default resolution, so without these two calls the file would
    // lose the one SaveImage set.
    rgb32.setDotsPerMeterX(image.dotsPerMeterX());
    rgb32.setDotsPerMeterY(image.dotsPerMeterY());
    const auto w = static_cast<std::size_t>(image.width());
    for (int y = 0; y < image.height(); ++y) {
        const std::span<const uchar> in(image.constScanLine(y), 3 * w);
        const std::span<QRgb> row(reinterpret_cast<QRgb*>(rgb32.scanLine(y)), w);
        for (std::size_t x = 0; x < w; ++x) {
            // The source bytes run blue, green, red, while qRgb takes red first and makes the
            // pixel opaque.
            row[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
        }
    }
    return WriteWithQt(rgb32, out, "bmp", -1);
}

bool EncodeJpeg(const QImage& image, QIODevice& out, int quality) {
    return WriteWithQt(image, out, "jpeg", quality);
}

bool EncodePng(const QImage& image, QIODevice& out, int) {
    return WriteWithQt(image, out, "png", -1);
}

// giflib's output callback; UserData is the device that EncodeGif passed to EGifOpen. The count
// written goes back to giflib, which learns of a failed write from a count that differs from
// length.
int WriteToDevice(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<QIODevice*>(gif->UserData);
    return static_cast<int>(out->write(reinterpret_cast<const char*>(data), length));
}

// Closes a GIF that EncodeGif abandons half-way; the error is dropped because the function already
// returns false there.
struct GifCloser {
    void operator()(GifFileType* gif) const noexcept {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

// The map stays EncodeGif's to free, as EGifPutScreenDesc makes a copy of its own.
struct ColorMapFree {
    void operator()(ColorMapObject* map) const noexcept { GifFreeMapObject(map); }
};

// Qt reads GIF but does not write it: giflib's median-cut quantiser picks 256 colours.
bool EncodeGif(const QImage& source, QIODevice& out, int) {
    const QImage image = source.format() == QImage::Format_BGR888
                             ? source
                             : source.convertToFormat(QImage::Format_BGR888);
    const int width = image.width();
    const int height = image.height();
    // GIF stores each side in 16 bits, so 65535 is the largest; empty pictures are refused before
    // any buffer is sized.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
        return false;
    }
    const auto w = static_cast<std::size_t>(width);
    const auto count = w * static_cast<std::size_t>(height);
    // The quantiser takes three separate colour planes without row padding, so the interleaved
    // rows are split up first.
    std::vector<GifByteType> red(count);
    std::vector<GifByteType> green(count);
    std::vector<GifByteType> blue(count);
    for (int y = 0; y < height; ++y) {
        const std::span<const uchar> row(image.constScanLine(y), 3 * w);
        const std::size_t base = static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            blue[base + x] = row[3 * x];
            green[base + x] = row[3 * x + 1];
            red[base + x] = row[3 * x + 2];
        }
    }
    std::vector<GifByteType> indices(count);
    std::array<GifColorType, 256> colors{};
    // Goes in as the number of colours wanted and comes back as the number found, which may be
    // smaller.
    int colorCount = static_cast<int>(colors.size());
    if (GifQuantizeBuffer(static_cast<unsigned>(width), static_cast<unsigned>(height), &colorCount,
                          red.data(), green.data(), blue.data(), indices.data(),
                          colors.data()) != GIF_OK) {
        return false;
    }
    // Built from all 256 entries, not from colorCount: GifMakeMapObject accepts only powers of
    // two, and a picture with few colours can yield another count.
    const std::unique_ptr<ColorMapObject, ColorMapFree> map(
        GifMakeMapObject(static_cast<int>(colors.size()), colors.data()));
    if (!map) {
        return false;
    }

    int error = 0;
    // Owned from here on, so the early returns close it. The last statement releases it first, or
    // the deleter would close it a second time.
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&out, WriteToDevice, &error));
    // The image descriptor gets no colour map of its own, so the frame uses the screen's map.
    if (!gif || EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.get()) != GIF_OK ||
        EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) != GIF_OK) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const auto line = std::span(indices).subspan(static_cast<std::size_t>(y) * w, w);
        if (EGifPutLine(gif.get(), line.data(), width) != GIF_OK) {
            return false;
        }
    }
    // Closing writes the trailer, so its result decides.
    return EGifCloseFile(gif.release(), &error) == GIF_OK;
}

// Made-up identifiers: they only have to be distinct within this table.
constexpr ImageCodecInfo kEncoders[] = {
    {{0x5e1b0001u, 0x4a3fb3c0u, 0x9d21e7a4u, 0x00000001u}, u"image/bmp", EncodeBmp},
    {{0x5e1b0002u, 0x4a3fb3c0u, 0x9d21e7a4u, 0x00000002u}, u"image/jpeg", EncodeJpeg},
    {{0x5e1b0003u, 0x4a3fb3c0u, 0x9d21e7a4u, 0x00000003u}, u"image/png", EncodePng},
    {{0x5e1b0004u, 0x4a3fb3c0u, 0x9d21e7a4u, 0x00000004u}, u"image/gif", EncodeGif},
};

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Texts of different length are unequal, so a prefix does not match; bytes outside the ASCII
// letters must be identical.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// The capital letter does not matter, as GetEncoderClsid ignores ASCII case: "Image/png" finds
// u"image/png". Null stands for a number outside 1 to 4.
const char* MimeTypeOf(int format) {
    switch (format) {
    case 1:
        return "Image/bmp";
    case 2:
        return "Image/jpeg";
    case 3:
        return "Image/png";
    case 4:
        return "Image/gif";
    default:
        return nullptr;
    }
}

// The pointer reaches into the static table behind Encoders(), so it outlives the temporary spans
// used here. Null when no entry has the identifier.
const ImageCodecInfo* FindByClsid(const Clsid& clsid) {
    const auto it = std::ranges::find(Encoders(), clsid, &ImageCodecInfo::ClassId);
    return it == Encoders().end() ? nullptr : &*it;
}

} // namespace

std::span<const ImageCodecInfo> Encoders() {
    return kEncoders;
}

std::string PtrToString(const char16_t* text) {
    if (text == nullptr) {
        return {};
    }
    const std::u16string_view view(text);
    if (view.empty()) {
        return {};
    }
    return QString::fromUtf16(view.data(), static_cast<qsizetype>(view.size())).toStdString();
}

int GetEncoderClsid(std::span<const ImageCodecInfo> encoders, std::string_view mimeType,
                    Clsid& clsid) {
    // The first match wins and positions count from 1: "Image/png" stops the loop at i = 2 in the
    // built-in table and returns 3.
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        if (EqualsIgnoringCase(PtrToString(encoders[i].MimeType), mimeType)) {
            clsid = encoders[i].ClassId;
            return static_cast<int>(i) + 1;
        }
    }
    return -1;
}

int GetEncoderClsid(std::string_view mimeType, Clsid& clsid) {
    return GetEncoderClsid(Encoders(), mimeType, clsid);
}

// Format, quality, resolution: the order every caller of the writer uses.
bool SaveImage(const velorin::image::Cimage& image, const std::string& fileName, int format,
               int quality, int resolution) { // NOLINT(bugprone-easily-swappable-parameters)
    return SaveImage(image, fileName, format, quality, resolution, velorin::fileio::Links::Follow);
}

bool SaveImage(const velorin::image::Cimage& image, const std::string& fileName, int format,
               int quality, int resolution, // NOLINT(bugprone-easily-swappable-parameters)
               velorin::fileio::Links links, velorin::fileio::WriteResult* why) {
    // Gives outcome a target when the caller passes no why, so the code below needs no further
    // null test.
    velorin::fileio::WriteResult unused;
    velorin::fileio::WriteResult& outcome = why != nullptr ? *why : unused;
    // Set before the checks, so a refusal below reports Encode with error 0, while running out of
    // memory reports ENOMEM.
    outcome = {velorin::fileio::WriteStep::Encode, 0};
    if (image.Pointer() == nullptr || image.Width() <= 0 || image.Height() <= 0) {
        return false;
    }
    const char* mimeType = MimeTypeOf(format);
    Clsid clsid{};
    if (mimeType == nullptr || GetEncoderClsid(mimeType, clsid) == -1) {
        return false;
    }
    const ImageCodecInfo* encoder = FindByClsid(clsid);
    if (encoder == nullptr || encoder->Encode == nullptr) {
        return false;
    }
    // For JPEG 250 becomes 100 and -5 becomes 0; the -1 for other formats means "no setting" to
    // WriteWithQt.
    const int clamped = format == 2 ? std::clamp(quality, 0, 100) : -1;

    try {
        // Laid over the buffer's own pixels; the writers convert on their side if they must.
        QImage bitmap(image.Pointer(), image.Width(), image.Height(), image.Stride(),
                      QImage::Format_BGR888);
        if (resolution > 0) {
            // Inches to metres: 300 / 0.0254 = 11811.02 gives 11811. The limit is applied while
            // the value is still a double, as anything above about 54.5 million dots per inch
            // would not fit an int afterwards.
            const int dotsPerMeter = velorin::RoundHalfEven(
                std::min(resolution / 0.0254, static_cast<double>(kMaxDotsPerMeter)));
            bitmap.setDotsPerMeterX(dotsPerMeter);
            bitmap.setDotsPerMeterY(dotsPerMeter);
        }
        // Encoded in memory, then written beside the target and renamed over it only once
        // every byte is known to be on disk; where no file can be made there, nothing is.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !encoder->Encode(bitmap, buffer, clamped)) {
            return false;
        }
        buffer.close();
        // Reached only with a finished encoding in bytes, so a failing encoder leaves fileName
        // untouched. From here why carries the outcome of the write.
        outcome = velorin::fileio::WriteWholeFile(fileName, bytes, links);
        return static_cast<bool>(outcome);
    } catch (...) {
        outcome = {velorin::fileio::WriteStep::Encode, ENOMEM};
        return false; // out of memory inside a writer
    }
}

} // namespace GdipSaveImage
