// SPDX-License-Identifier: MIT
#include "fileio/picture_loader.h"

#include "fileio/picture_rows.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <span>

#include <QImage>
#include <QImageReader>
#include <QString>

namespace velorin::fileio {

namespace {

// Reads a picture file through Qt and hands back its pixels in a freshly made bitmap.
// DecodePicture checks the size the file claims, decodes, checks the real size, and has CopyAsBgr
// fill the bitmap that the returned Picture takes over. ReadFailure words the errors of the reader
// itself; the other failures use the fixed texts below.
const char* ReadFailure(QImageReader::ImageReaderError error) {
    switch (error) {
    case QImageReader::FileNotFoundError:
        return "文件不存在。";
    case QImageReader::DeviceError:
        return "无法读取文件。";
    case QImageReader::UnsupportedFormatError:
        return "不是可识别的图像格式。";
    case QImageReader::InvalidDataError:
        return "图像数据无效或已损坏。";
    default:
        return "无法解码图像。";
    }
}

constexpr const char* kTooLarge = "图像太大（超过 1 亿像素）。";
constexpr const char* kNoMemory = "内存不足。";

} // namespace

std::optional<image::Picture> DecodePicture(const std::string& path,
                                            const image::Screen& screen) noexcept {
    std::string reason;
    return DecodePicture(path, reason, screen);
}

std::optional<image::Picture> DecodePicture(const std::string& path, std::string& reason,
                                            const image::Screen& screen) noexcept {
    try {
        // Set in advance so that an exception, a failed bitmap or a failed copy leaves this text
        // behind; the more specific failures overwrite it and success clears it.
        reason = kNoMemory;
        QImageReader::setAllocationLimit(kDecodeLimitMb);
        QImageReader reader(QString::fromStdString(path));
        reader.setAutoTransform(false); // the pixels as stored, like any other decoder here
        // The claimed size is checked before any pixel memory is taken.
        const QSize claimed = reader.size();
        // The product is taken in 64 bits, as 65536 * 65536 would overflow an int. 10000 x 10000
        // is exactly the limit and passes.
        if (claimed.isValid() &&
            static_cast<std::int64_t>(claimed.width()) * claimed.height() > kMaxPicturePixels) {
            reason = kTooLarge;
            return std::nullopt;
        }
        QImage decoded;
        if (!reader.read(&decoded) || decoded.isNull()) {
            reason = ReadFailure(reader.error());
            return std::nullopt;
        }
        // Not every format reveals its size before decoding, in which case the first check was
        // skipped; this one covers the real picture.
        if (static_cast<std::int64_t>(decoded.width()) * decoded.height() > kMaxPicturePixels) {
            reason = kTooLarge;
            return std::nullopt;
        }
        auto bitmap = gdi::CreateDibSection(decoded.width(), decoded.height());
        if (!bitmap || !CopyAsBgr(decoded, bitmap->Bits, bitmap->Stride)) {
            return std::nullopt;
        }
        reason.clear();
        return image::Picture(std::move(*bitmap), screen);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace velorin::fileio
