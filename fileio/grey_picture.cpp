// SPDX-License-Identifier: MIT
#include "fileio/grey_picture.h"

#include "fileio/picture_rows.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>

#include <QImage>
#include <QImageWriter>
#include <QList>

namespace velorin::fileio {

namespace {

// Turns picture files into plain pixel rows, and grey rows back into files. Both loaders decode
// through DecodeFile and size their buffers from the picture it returns. Colour is then copied by
// CopyAsBgr, while ForEachGrey hands grey pixels to a callback, so one pass fills the 8-bit rows,
// the optional unit values and the grey verdict. Loaded rows are padded to 4 bytes, so the helpers
// that take rows also take a stride and step by it. Loading and saving catch standard exceptions
// and report them as lack of memory.
std::size_t Size(int v) {
    return static_cast<std::size_t>(v);
}

// Rounds up by integer division: 15 bytes (five colour pixels) give 18 / 4 * 4 = 16, and 16 stays
// 19 / 4 * 4 = 16.
int AlignedStride(int rowBytes) {
    return (rowBytes + 3) / 4 * 4;
}

// Fills grey from q (grey 8, grey 16 or colour) through `store(x, y, value8, value16)`; a colour
// picture gives its red channel. Returns whether every pixel's channels agree.
template <typename Store> bool ForEachGrey(const QImage& source, Store store) {
    if (source.format() == QImage::Format_Grayscale8) {
        for (int y = 0; y < source.height(); ++y) {
            const std::span<const uchar> row(source.constScanLine(y), Size(source.width()));
            for (int x = 0; x < source.width(); ++x) {
                // The -1 says that there is no 16-bit value; 0 could not say so, being a valid
                // one.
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
    std::vector<std::uint8_t> bgr(3 * w);
    bool grey = true;
    for (int y = 0; y < source.height(); ++y) {
        // One row at a time, so a colour photo costs no second copy of itself.
        if (!CopyAsBgr(source.copy(0, y, source.width(), 1), bgr, static_cast<int>(3 * w))) {
            // Thrown because the return value already means grey or not; LoadGreyFile catches it
            // and answers NoMemory.
            throw std::bad_alloc();
        }
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t red = bgr[3 * x + 2];
            // After the first differing pixel grey stays false, but the loop goes on, since store
            // still needs the remaining pixels.
            grey = grey && bgr[3 * x] == red && bgr[3 * x + 1] == red;
            store(static_cast<int>(x), y, red, -1);
        }
    }
    return grey;
}

} // namespace

std::optional<BgrImage> LoadBgrFile(const std::string& path, ReadResult& why) noexcept {
    try {
        const std::optional<QImage> q = DecodeFile(path, Orientation::AsTagged, why);
        if (!q) {
            return std::nullopt;
        }
        BgrImage image{q->width(), q->height(), AlignedStride(3 * q->width()), {}};
        // The zero fill gives the padding a defined value, whatever the copy leaves untouched.
        image.pixels.assign(Size(image.stride) * Size(image.height), 0);
        if (!CopyAsBgr(*q, image.pixels, image.stride)) {
            why = {ReadFailure::NoMemory, ENOMEM, {}};
            return std::nullopt;
        }
        return image;
    } catch (const std::exception&) {
        why = {ReadFailure::NoMemory, ENOMEM, {}};
        return std::nullopt;
    }
}

std::optional<GreyFile> LoadGreyFile(const std::string& path, UnitValues unit,
                                     ReadResult& why) noexcept {
    try {
        const std::optional<QImage> q = DecodeFile(path, Orientation::AsTagged, why);
        if (!q) {
            return std::nullopt;
        }
        GreyFile file;
        GreyImage& image = file.image;
        image = {q->width(), q->height(), AlignedStride(q->width()), {}};
        image.pixels.assign(Size(image.stride) * Size(image.height), 0);
        const bool makeUnit = unit == UnitValues::Make;
        if (makeUnit) {
            // Unit rows have no padding: they lie width apart and the image rows stride apart,
            // hence the two index formulas in the callback.
            file.unit.assign(Size(image.width) * Size(image.height), 0.0);
        }
        file.grey = ForEachGrey(*q, [&file, makeUnit](int x, int y, std::uint8_t v8, int v16) {
            GreyImage& g = file.image;
            g.pixels[Size(y) * Size(g.stride) + Size(x)] = v8;
            if (makeUnit) {
                // Divided at full precision, not after rounding: 1000 gives 1000 / 65535 =
                // 0.01526, while its 8-bit form 4 would give 4 / 255 = 0.01569.
                file.unit[Size(y) * Size(g.width) + Size(x)] =
                    v16 >= 0 ? v16 / 65535.0 : v8 / 255.0;
            }
        });
        return file;
    } catch (const std::exception&) {
        why = {ReadFailure::NoMemory, ENOMEM, {}};
        return std::nullopt;
    }
}

std::string LowerSuffix(const std::string& path) {
    std::string suffix = std::filesystem::path(path).extension().string();
    // Folds ASCII letters by hand, so the result does not depend on the locale and the bytes of
    // other UTF-8 letters stay as they are.
    std::ranges::transform(suffix, suffix.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return suffix;
}

bool CanWriteTiff() {
    return QImageWriter::supportedImageFormats().contains("tiff");
}

std::string LosslessFormat(const std::string& path) {
    const std::string suffix = LowerSuffix(path);
    if (suffix == ".png") {
        return "PNG";
    }
    if (suffix == ".bmp") {
        return "BMP";
    }
    // Without the plugin a .tif name is answered like an unknown suffix, so a caller sees ""
    // before it tries to write.
    return (suffix == ".tif" || suffix == ".tiff") && CanWriteTiff() ? "TIFF" : "";
}

std::vector<std::uint8_t> PackedRows(std::span<const std::uint8_t> bytes, int stride, int width,
                                     int height) {
    std::vector<std::uint8_t> packed;
    packed.reserve(Size(width) * Size(height));
    for (int y = 0; y < height; ++y) {
        // subspan checks no bounds, so bytes must reach at least (height - 1) * stride + width: 21
        // bytes for three rows of 5 with stride 8.
        const auto row = bytes.subspan(Size(y) * Size(stride), Size(width));
        packed.insert(packed.end(), row.begin(), row.end());
    }
    return packed;
}

std::vector<double> ToUnitValues(const GreyImage& image) {
    std::vector<double> values;
    values.reserve(Size(image.width) * Size(image.height));
    for (const std::uint8_t v : PackedRows(image.pixels, image.stride, image.width, image.height)) {
        values.push_back(v / 255.0);
    }
    return values;
}

QImage RgbaPicture(std::span<const std::uint8_t> bgr, int bgrStride,
                   std::span<const std::uint8_t> alpha, int alphaStride, int width, int height) {
    QImage q(width, height, QImage::Format_RGBA8888);
    // A null picture has no scan lines to fill, so the null test skips the loop and that picture
    // is itself the answer.
    for (int y = 0; !q.isNull() && y < height; ++y) {
        const auto colours = bgr.subspan(Size(y) * Size(bgrStride), 3 * Size(width));
        const auto a = alpha.subspan(Size(y) * Size(alphaStride), Size(width));
        const std::span<uchar> out(q.scanLine(y), 4 * Size(width));
        for (std::size_t x = 0; x < Size(width); ++x) {
            // RGBA8888 lies in memory as red, green, blue, alpha, so red and blue trade places
            // with the source.
            out[4 * x] = colours[3 * x + 2];
            out[4 * x + 1] = colours[3 * x + 1];
            out[4 * x + 2] = colours[3 * x];
            out[4 * x + 3] = a[x];
        }
    }
    return q;
}

WriteResult SaveGreyPicture(const std::string& path, std::span<const std::uint8_t> values,
                            int stride, int width, int height, const std::string& format) {
    try {
        // BMP keeps grey as 8-bit colour indices; given them directly, no writer converts
        // anything.
        const bool indexed = format == "BMP";
        QImage q(width, height, indexed ? QImage::Format_Indexed8 : QImage::Format_Grayscale8);
        if (q.isNull()) {
            return {WriteStep::Encode, ENOMEM};
        }
        if (indexed) {
            QList<QRgb> greys(256);
            for (int v = 0; v < 256; ++v) {
                // Entry v is the grey v, so the value bytes copied below serve as indices
                // unchanged.
                greys[v] = qRgb(v, v, v);
            }
            q.setColorTable(greys);
        }
        for (int y = 0; y < height; ++y) {
            // The picture has its own row length, which may differ from stride, so rows are copied
            // one at a time.
            const auto row = values.subspan(Size(y) * Size(stride), Size(width));
            std::ranges::copy(row, q.scanLine(y));
        }
        return WriteImageFile(path, q, format.c_str());
    } catch (const std::exception&) {
        return {WriteStep::Encode, ENOMEM};
    }
}

} // namespace velorin::fileio
