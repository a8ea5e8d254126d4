// SPDX-License-Identifier: MIT
#include "workbench/result_files.h"

#include "fileio/image_writer.h"
#include "fileio/picture_loader.h"
#include "fileio/whole_file.h"

#include <algorithm>
#include <filesystem>

#include <QImage>

namespace velorin::workbench {

namespace {

constexpr int kBmpFormat = 1;
constexpr int kPngFormat = 3;

std::size_t At(int y, int stride) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
}

std::string LowerSuffix(const std::string& path) {
    std::string suffix = std::filesystem::path(path).extension().string();
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return suffix;
}

constexpr const char* kNoMemory = "内存不足。";

bool WritePng(const std::string& path, const QImage& image, std::string& reason) {
    if (image.isNull()) {
        reason = kNoMemory;
        return false;
    }
    const fileio::WriteResult written = fileio::WriteImageFile(path, image, "png");
    reason = fileio::ChineseReason(written);
    return static_cast<bool>(written);
}

} // namespace

std::optional<GreyPicture> LoadGreyPicture(const std::string& path, std::string& reason) {
    const std::optional<image::Picture> picture = fileio::DecodePicture(path, reason);
    if (!picture) {
        return std::nullopt;
    }
    try {
        const gdi::Bitmap& bits = picture->Pixels();
        GreyPicture grey;
        grey.Width = bits.Width;
        grey.Height = bits.Height;
        grey.Stride = (bits.Width + 3) & ~3;
        grey.Values.assign(At(bits.Height, grey.Stride), 0);
        for (int y = 0; y < bits.Height; ++y) {
            for (int x = 0; x < bits.Width; ++x) {
                const std::size_t p = At(y, bits.Stride) + 3 * static_cast<std::size_t>(x);
                const std::uint8_t red = bits.Bits[p + 2];
                grey.Grey = grey.Grey && bits.Bits[p] == red && bits.Bits[p + 1] == red;
                grey.Values[At(y, grey.Stride) + static_cast<std::size_t>(x)] = red;
            }
        }
        return grey;
    } catch (const std::bad_alloc&) {
        reason = "内存不足。";
        return std::nullopt;
    }
}

bool SaveTrimapPicture(const std::string& path, const GreyBytes& trimap, std::string& reason) {
    const std::string suffix = LowerSuffix(path);
    const int format = suffix == ".png" ? kPngFormat : suffix == ".bmp" ? kBmpFormat : 0;
    if (format == 0) {
        reason = "只能存为 PNG 或 BMP。";
        return false;
    }
    image::Cimage grey;
    if (!grey.CreateNewImage(trimap.Width, trimap.Height)) {
        reason = kNoMemory;
        return false;
    }
    grey.GrayToColor(trimap.Values, trimap.Stride);
    fileio::WriteResult written;
    if (!GdipSaveImage::SaveImage(grey, path, format, 0, 0, fileio::Links::Follow, &written)) {
        reason = fileio::ChineseReason(written);
        return false;
    }
    return true;
}

bool SaveGreyPng(const std::string& path, const GreyBytes& values, std::string& reason) {
    QImage image(values.Width, values.Height, QImage::Format_Grayscale8);
    if (image.isNull()) {
        reason = kNoMemory;
        return false;
    }
    for (int y = 0; y < values.Height; ++y) {
        const auto row =
            values.Values.subspan(At(y, values.Stride), static_cast<std::size_t>(values.Width));
        std::copy(row.begin(), row.end(), image.scanLine(y));
    }
    return WritePng(path, image, reason);
}

bool SaveRgbaPng(const std::string& path, std::span<const std::uint8_t> rgba, int width, int height,
                 std::string& reason) {
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull()) {
        reason = kNoMemory;
        return false;
    }
    const auto rowBytes = 4 * static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        const auto row = rgba.subspan(static_cast<std::size_t>(y) * rowBytes, rowBytes);
        std::copy(row.begin(), row.end(), image.scanLine(y));
    }
    return WritePng(path, image, reason);
}

} // namespace velorin::workbench
