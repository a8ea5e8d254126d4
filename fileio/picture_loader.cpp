// SPDX-License-Identifier: MIT
#include "fileio/picture_loader.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <span>

#include <QImage>
#include <QImageReader>
#include <QString>

namespace velorin::fileio {

namespace {

// Qt's own guard against decompression bombs, in megabytes of decoded image; it must hold a
// picture of kMaxPicturePixels in the widest format a decoder may choose (4 bytes a pixel).
constexpr int kAllocationLimitMb = 1024;

} // namespace

std::optional<image::Picture> DecodePicture(const std::string& path) noexcept {
    try {
        QImageReader::setAllocationLimit(kAllocationLimitMb);
        QImageReader reader(QString::fromStdString(path));
        reader.setAutoTransform(false); // the pixels as stored, like any other decoder here
        // The claimed size is checked before any pixel memory is taken.
        const QSize claimed = reader.size();
        if (claimed.isValid() &&
            static_cast<std::int64_t>(claimed.width()) * claimed.height() > kMaxPicturePixels) {
            return std::nullopt;
        }
        QImage decoded;
        if (!reader.read(&decoded) || decoded.isNull()) {
            return std::nullopt;
        }
        if (static_cast<std::int64_t>(decoded.width()) * decoded.height() > kMaxPicturePixels) {
            return std::nullopt;
        }
        const QImage bgr = decoded.convertToFormat(QImage::Format_BGR888);
        decoded = QImage();
        if (bgr.isNull()) {
            return std::nullopt;
        }
        auto bitmap = gdi::CreateDibSection(bgr.width(), bgr.height());
        if (!bitmap) {
            return std::nullopt;
        }
        const auto rowBytes = 3 * static_cast<std::size_t>(bgr.width());
        const auto stride = static_cast<std::size_t>(bitmap->Stride);
        for (int y = 0; y < bgr.height(); ++y) {
            const std::span<const uchar> row(bgr.constScanLine(y), rowBytes);
            std::copy(row.begin(), row.end(),
                      bitmap->Bits.begin() +
                          static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride));
        }
        return image::Picture(std::move(*bitmap));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace velorin::fileio
