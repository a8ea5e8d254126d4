// SPDX-License-Identifier: MIT
#include "fileio/picture_loader.h"

#include "fileio/picture_rows.h"

#include <exception>

#include <QImage>

namespace velorin::fileio {

namespace {

// Turns a picture file into a Picture: DecodeFile reads and decodes it, then the pixels are copied
// into a new DIB section, which is moved into the result. The shorter overload forwards to the
// full one with the default orientation and drops the reason.
constexpr const char* kNoMemory = "内存不足。";

} // namespace

std::optional<image::Picture> DecodePicture(const std::string& path,
                                            const image::Screen& screen) noexcept {
    std::string reason;
    return DecodePicture(path, reason, screen);
}

std::optional<image::Picture> DecodePicture(const std::string& path, std::string& reason,
                                            const image::Screen& screen,
                                            Orientation orientation) noexcept {
    try {
        ReadResult why;
        const std::optional<QImage> decoded = DecodeFile(path, orientation, why);
        if (!decoded) {
            reason = ChineseReason(why);
            return std::nullopt;
        }
        // Set before the attempt, so a missing bitmap and a refused copy both return with a reason
        // in place; cleared once the pixels are copied.
        reason = kNoMemory;
        auto bitmap = gdi::CreateDibSection(decoded->width(), decoded->height());
        if (!bitmap || !CopyAsBgr(*decoded, bitmap->Bits, bitmap->Stride)) {
            return std::nullopt;
        }
        reason.clear();
        return image::Picture(std::move(*bitmap), screen);
    } catch (const std::exception&) {
        reason = kNoMemory;
        return std::nullopt;
    }
}

} // namespace velorin::fileio
