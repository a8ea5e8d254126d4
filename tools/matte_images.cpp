// SPDX-License-Identifier: MIT
#include "tools/matte_images.h"

#include "fileio/picture_loader.h"
#include "fileio/picture_rows.h"
#include "fileio/whole_file.h"

#include <algorithm>
#include <filesystem>
#include <span>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QList>
#include <QString>

namespace velorin::tools {

namespace {

std::size_t Size(int v) {
    return static_cast<std::size_t>(v);
}

int AlignedStride(int rowBytes) {
    return (rowBytes + 3) / 4 * 4;
}

// Row y of a picture as a view of its bytes.
std::span<const uchar> Line(const QImage& q, int y) {
    return {q.constScanLine(y), static_cast<std::size_t>(q.bytesPerLine())};
}

std::span<std::uint8_t> Row(std::vector<std::uint8_t>& pixels, int y, int stride) {
    return std::span(pixels).subspan(Size(y) * Size(stride), Size(stride));
}

std::span<const std::uint8_t> Row(const std::vector<std::uint8_t>& pixels, int y, int stride) {
    return std::span(pixels).subspan(Size(y) * Size(stride), Size(stride));
}

bool Read(const std::string& path, QImage& image, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = path + ": no such file";
        return false;
    }
    // Qt's default limit (128 MB decoded) refuses photographs the bench opens.
    QImageReader::setAllocationLimit(fileio::kDecodeLimitMb);
    QImageReader reader(QString::fromStdString(path));
    if (!reader.read(&image) || image.isNull()) {
        error = path + ": cannot read picture: " + reader.errorString().toStdString();
        return false;
    }
    return true;
}

// The suffix of path, in lower case (".png").
std::string Suffix(const std::string& path) {
    std::string suffix = std::filesystem::path(path).extension().string();
    std::ranges::transform(suffix, suffix.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return suffix;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as declared
std::string FindPicture(const std::string& folder, const std::string& stem) {
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    std::vector<std::string> found;
    std::error_code ec;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(folder, ec)) {
        const std::filesystem::path& file = entry.path();
        const std::string suffix = Suffix(file.string());
        if (file.stem() == stem && suffix.size() > 1 &&
            formats.contains(QByteArray::fromStdString(suffix.substr(1))) &&
            !entry.is_directory(ec)) {
            found.push_back(file.string());
        }
    }
    // PNG first, then name order, so the choice never depends on the folder's listing.
    std::ranges::sort(found, [](const std::string& a, const std::string& b) {
        const bool pngA = Suffix(a) == ".png";
        const bool pngB = Suffix(b) == ".png";
        return pngA != pngB ? pngA : a < b;
    });
    return found.empty() ? std::string() : found.front();
}

bool LoadBgr(const std::string& path, BgrImage& image, std::string& error) {
    QImage q;
    if (!Read(path, q, error)) {
        return false;
    }
    image.width = q.width();
    image.height = q.height();
    image.stride = AlignedStride(3 * q.width());
    image.pixels.assign(Size(image.stride) * Size(image.height), 0);
    if (!fileio::CopyAsBgr(q, image.pixels, image.stride)) {
        error = path + ": cannot convert the picture";
        return false;
    }
    return true;
}

namespace {

bool IsGreyFormat(const QImage& q) {
    return q.format() == QImage::Format_Grayscale8 || q.format() == QImage::Format_Grayscale16;
}

// Fills image from q (grey 8, grey 16 or colour) through `store(x, y, value8, value16)`; a colour
// picture gives its red channel. False when greyOnly and some pixel's channels differ.
template <typename Store> bool ForEachGrey(const QImage& source, Store store, bool greyOnly) {
    if (source.format() == QImage::Format_Grayscale8) {
        for (int y = 0; y < source.height(); ++y) {
            const std::span<const uchar> row = Line(source, y);
            for (int x = 0; x < source.width(); ++x) {
                store(x, y, row[Size(x)], -1);
            }
        }
        return true;
    }
    if (source.format() == QImage::Format_Grayscale16) {
        for (int y = 0; y < source.height(); ++y) {
            const std::span<const quint16> row(
                reinterpret_cast<const quint16*>(source.constScanLine(y)), Size(source.width()));
            for (int x = 0; x < source.width(); ++x) {
                // v / 257 rounded; v = 257 k + 128.5 never happens, so there are no ties.
                store(x, y, static_cast<std::uint8_t>((row[Size(x)] + 128) / 257), row[Size(x)]);
            }
        }
        return true;
    }
    const std::size_t w = Size(source.width());
    std::vector<std::uint8_t> bgr(3 * w * Size(source.height()));
    if (!fileio::CopyAsBgr(source, bgr, static_cast<int>(3 * w))) {
        return false;
    }
    for (int y = 0; y < source.height(); ++y) {
        const auto row = std::span(bgr).subspan(Size(y) * 3 * w, 3 * w);
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t red = row[3 * x + 2];
            if (greyOnly && (row[3 * x] != red || row[3 * x + 1] != red)) {
                return false;
            }
            store(static_cast<int>(x), y, red, -1);
        }
    }
    return true;
}

bool LoadGreyImage(const std::string& path, GreyImage& image, bool greyOnly, std::string& error) {
    QImage q;
    if (!Read(path, q, error)) {
        return false;
    }
    image.width = q.width();
    image.height = q.height();
    image.stride = AlignedStride(q.width());
    image.pixels.assign(Size(image.stride) * Size(image.height), 0);
    const bool grey = ForEachGrey(
        q,
        [&image](int x, int y, std::uint8_t v8, int) {
            image.pixels[Size(y) * Size(image.stride) + Size(x)] = v8;
        },
        greyOnly);
    if (!grey) {
        error = greyOnly && !IsGreyFormat(q)
                    ? path + ": not a trimap: a trimap is a grey picture (0 background, 255 "
                             "foreground, anything else unknown), and this one has colour"
                    : path + ": cannot convert the picture";
        return false;
    }
    return true;
}

} // namespace

bool LoadGrey(const std::string& path, GreyImage& image, std::string& error) {
    return LoadGreyImage(path, image, false, error);
}

bool LoadTrimap(const std::string& path, GreyImage& image, std::string& error) {
    return LoadGreyImage(path, image, true, error);
}

bool LoadUnitGrey(const std::string& path, GreyPlane& plane, std::string& error) {
    QImage q;
    if (!Read(path, q, error)) {
        return false;
    }
    plane.width = q.width();
    plane.height = q.height();
    plane.values.assign(Size(q.width()) * Size(q.height()), 0.0);
    if (!ForEachGrey(
            q,
            [&plane](int x, int y, std::uint8_t v8, int v16) {
                plane.values[Size(y) * Size(plane.width) + Size(x)] =
                    v16 >= 0 ? v16 / 65535.0 : v8 / 255.0;
            },
            false)) {
        error = path + ": cannot convert the picture";
        return false;
    }
    return true;
}

namespace {

// Writes q in `format`, encoded in memory first; an existing file is replaced only once the
// whole picture is on disk, and the line says why when it is not.
bool WritePicture(const std::string& path, const QImage& q, const std::string& format,
                  std::string& error) {
    const fileio::WriteResult written = fileio::WriteImageFile(path, q, format.c_str());
    if (!written) {
        error = path + ": cannot write " + format + ": " + fileio::EnglishReason(written);
        return false;
    }
    return true;
}

} // namespace

std::optional<std::string> MatteFormat(const std::string& path, std::string& error) {
    const std::string suffix = Suffix(path);
    const bool tiff = QImageWriter::supportedImageFormats().contains("tiff");
    if (suffix == ".png" || suffix == ".bmp" || (tiff && (suffix == ".tif" || suffix == ".tiff"))) {
        return suffix == ".png" ? "PNG" : suffix == ".bmp" ? "BMP" : "TIFF";
    }
    error = path + ": cannot write a matte as " +
            (suffix.empty() ? std::string("a file without suffix") : "'" + suffix + "'") +
            " without loss; name it .png, .bmp" + (tiff ? " or .tiff" : " (no TIFF here)");
    return std::nullopt;
}

bool SaveGrey(const std::string& path, const GreyImage& image, std::string& error) {
    const std::optional<std::string> format = MatteFormat(path, error);
    if (!format) {
        return false;
    }
    // BMP keeps grey as 8-bit colour indices; given them directly, no writer converts anything.
    const bool indexed = *format == "BMP";
    QImage q(image.width, image.height,
             indexed ? QImage::Format_Indexed8 : QImage::Format_Grayscale8);
    if (q.isNull()) {
        error = path + ": cannot allocate the picture";
        return false;
    }
    if (indexed) {
        QList<QRgb> greys(256);
        for (int v = 0; v < 256; ++v) {
            greys[v] = qRgb(v, v, v);
        }
        q.setColorTable(greys);
    }
    for (int y = 0; y < image.height; ++y) {
        std::ranges::copy(Row(image.pixels, y, image.stride).first(Size(image.width)),
                          q.scanLine(y));
    }
    return WritePicture(path, q, *format, error);
}

bool IsCutoutName(const std::string& path, std::string& error) {
    if (Suffix(path) == ".png") {
        return true;
    }
    error = path + ": a cut-out is written as PNG (the only format here that keeps alpha); name "
                   "it .png";
    return false;
}

bool SaveCutoutPng(const std::string& path, const BgrImage& colours, const GreyImage& matte,
                   std::string& error) {
    QImage q(colours.width, colours.height, QImage::Format_RGBA8888);
    if (q.isNull()) {
        error = path + ": cannot allocate the picture";
        return false;
    }
    for (int y = 0; y < colours.height; ++y) {
        const std::span<const std::uint8_t> bgr = Row(colours.pixels, y, colours.stride);
        const std::span<const std::uint8_t> alpha = Row(matte.pixels, y, matte.stride);
        const std::span<uchar> out(q.scanLine(y), 4 * Size(colours.width));
        for (std::size_t x = 0; x < Size(colours.width); ++x) {
            out[4 * x] = bgr[3 * x + 2];
            out[4 * x + 1] = bgr[3 * x + 1];
            out[4 * x + 2] = bgr[3 * x];
            out[4 * x + 3] = alpha[x];
        }
    }
    return WritePicture(path, q, "PNG", error);
}

std::vector<std::uint8_t> Packed(const GreyImage& image) {
    std::vector<std::uint8_t> packed(Size(image.width) * Size(image.height));
    for (int y = 0; y < image.height; ++y) {
        std::ranges::copy(Row(image.pixels, y, image.stride).first(Size(image.width)),
                          Row(packed, y, image.width).begin());
    }
    return packed;
}

GreyPlane ToUnit(const GreyImage& image) {
    GreyPlane plane{image.width, image.height, {}};
    plane.values.reserve(Size(image.width) * Size(image.height));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            plane.values.push_back(image.pixels[Size(y) * Size(image.stride) + Size(x)] / 255.0);
        }
    }
    return plane;
}

} // namespace velorin::tools
