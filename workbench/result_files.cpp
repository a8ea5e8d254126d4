// SPDX-License-Identifier: MIT
#include "workbench/result_files.h"

#include "fileio/grey_picture.h"
#include "fileio/image_writer.h"
#include "fileio/whole_file.h"

#include <algorithm>
#include <utility>

#include <QImage>

namespace velorin::workbench {

namespace {

// Carries grey pictures, trimaps, mattes and cut-outs between files and byte buffers. The loader
// moves the decoded buffers out to the caller. Each saver first settles the format or allocates
// its image, then writes, and turns a failure into a reason string. A suffix that is not accepted
// is therefore refused before any file is written.
constexpr int kBmpFormat = 1;
constexpr int kPngFormat = 3;
constexpr const char* kNoMemory = "内存不足。";

} // namespace

std::optional<GreyPicture> LoadGreyPicture(const std::string& path, std::string& reason,
                                           bool withUnit) {
    fileio::ReadResult why;
    std::optional<fileio::GreyFile> file = fileio::LoadGreyFile(
        path, withUnit ? fileio::UnitValues::Make : fileio::UnitValues::Skip, why);
    if (!file) {
        reason = fileio::ChineseReason(why);
        return std::nullopt;
    }
    // A reference into file, so the pixels are moved out rather than copied; file is not used
    // afterwards.
    fileio::GreyImage& image = file->image;
    return GreyPicture{image.width, image.height,         image.stride, std::move(image.pixels),
                       file->grey,  std::move(file->unit)};
}

bool SaveTrimapPicture(const std::string& path, const GreyBytes& trimap, std::string& reason) {
    const std::string suffix = fileio::LowerSuffix(path);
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
    // The colour image must already have its size here, since the grey bytes are spread into its
    // pixels.
    grey.GrayToColor(trimap.Values, trimap.Stride);
    fileio::WriteResult written;
    if (!GdipSaveImage::SaveImage(grey, path, format, 0, 0, fileio::Links::Follow, &written)) {
        reason = fileio::ChineseReason(written);
        return false;
    }
    return true;
}

bool SaveAlphaPicture(const std::string& path, const GreyBytes& values, std::string& reason) {
    const std::string format = fileio::LosslessFormat(path);
    if (format.empty()) {
        reason = fileio::CanWriteTiff() ? "只能存为 PNG、BMP 或 TIFF。" : "只能存为 PNG 或 BMP。";
        return false;
    }
    const fileio::WriteResult written = fileio::SaveGreyPicture(
        path, values.Values, values.Stride, values.Width, values.Height, format);
    // The reason is assigned on success too, so callers must go by the returned bool and not by
    // whether reason changed.
    reason = fileio::ChineseReason(written);
    return static_cast<bool>(written);
}

bool SaveRgbaPng(const std::string& path, std::span<const std::uint8_t> rgba, int width, int height,
                 std::string& reason) {
    QImage image(width, height, QImage::Format_RGBA8888);
    // QImage is null when allocation fails and also when a side is not positive; both give the
    // same reason.
    if (image.isNull()) {
        reason = kNoMemory;
        return false;
    }
    const auto rowBytes = 4 * static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        // subspan does not check its bounds, so rgba must hold 4 * width * height bytes. For 3 by
        // 2 pixels that is 24, with the second row starting at byte 12.
        const auto row = rgba.subspan(static_cast<std::size_t>(y) * rowBytes, rowBytes);
        std::copy(row.begin(), row.end(), image.scanLine(y));
    }
    const fileio::WriteResult written = fileio::WriteImageFile(path, image, "png");
    reason = fileio::ChineseReason(written);
    return static_cast<bool>(written);
}

} // namespace velorin::workbench
