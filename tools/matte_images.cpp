// SPDX-License-Identifier: MIT
#include "tools/matte_images.h"

#include "fileio/grey_picture.h"
#include "fileio/whole_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QList>

namespace velorin::tools {

namespace {

// Connects the tool to the picture readers and writers in fileio, turning their results into a
// bool and one line of text that starts with the path. The grey loaders differ in what they ask of
// the same reader: LoadGrey and LoadTrimap share LoadGreyImage, while LoadUnitGrey requests unit
// values. On the way out, MatteFormat settles the format for SaveGrey, and SaveCutoutPng writes
// PNG only. Loaders assign their output only after success, so a failed load leaves the caller's
// picture as it was.
std::string ReadError(const std::string& path, const fileio::ReadResult& why) {
    return path + ": " + fileio::EnglishReason(why);
}

std::string WriteError(const std::string& path, const std::string& format,
                       const fileio::WriteResult& written) {
    return path + ": cannot write " + format + ": " + fileio::EnglishReason(written);
}

bool LoadGreyImage(const std::string& path, GreyImage& image, bool greyOnly, std::string& error) {
    fileio::ReadResult why;
    std::optional<fileio::GreyFile> file =
        fileio::LoadGreyFile(path, fileio::UnitValues::Skip, why);
    if (!file) {
        error = ReadError(path, why);
        return false;
    }
    // LoadTrimap sets greyOnly; LoadGrey leaves it off and accepts the grey values taken from a
    // colour picture.
    if (greyOnly && !file->grey) {
        error = path + ": not a trimap: a trimap is a grey picture (0 background, 255 "
                       "foreground, anything else unknown), and this one has colour";
        return false;
    }
    image = std::move(file->image);
    return true;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as declared
std::string FindPicture(const std::string& folder, const std::string& stem) {
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code form, a folder that cannot be opened yields no entries, and the result
    // is then an empty string instead of an exception.
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(folder, ec)) {
        const std::filesystem::path& file = entry.path();
        const std::string suffix = fileio::LowerSuffix(file.string());
        // The suffix keeps its dot, so a size above 1 means there is something after it to look up
        // among Qt's format names. The stem, unlike the suffix, must match in letter case.
        if (file.stem() == stem && suffix.size() > 1 &&
            formats.contains(QByteArray::fromStdString(suffix.substr(1))) &&
            !entry.is_directory(ec)) {
            found.push_back(file.string());
        }
    }
    // PNG first, then name order, so the choice never depends on the folder's listing.
    std::ranges::sort(found, [](const std::string& a, const std::string& b) {
        const bool pngA = fileio::LowerSuffix(a) == ".png";
        const bool pngB = fileio::LowerSuffix(b) == ".png";
        // When just one of the two is a PNG it goes first, otherwise plain string order decides:
        // cat.bmp, cat.jpg and cat.PNG sort as cat.PNG, cat.bmp, cat.jpg.
        return pngA != pngB ? pngA : a < b;
    });
    return found.empty() ? std::string() : found.front();
}

bool LoadBgr(const std::string& path, BgrImage& image, std::string& error) {
    fileio::ReadResult why;
    std::optional<BgrImage> loaded = fileio::LoadBgrFile(path, why);
    if (!loaded) {
        error = ReadError(path, why);
        return false;
    }
    image = std::move(*loaded);
    return true;
}

bool LoadGrey(const std::string& path, GreyImage& image, std::string& error) {
    return LoadGreyImage(path, image, false, error);
}

bool LoadTrimap(const std::string& path, GreyImage& image, std::string& error) {
    return LoadGreyImage(path, image, true, error);
}

bool LoadUnitGrey(const std::string& path, GreyPlane& plane, std::string& error) {
    fileio::ReadResult why;
    // Make asks the reader for unit values as well, which come from the file itself and not from
    // the 8-bit image; the other grey loader passes Skip because it uses only the bytes.
    std::optional<fileio::GreyFile> file =
        fileio::LoadGreyFile(path, fileio::UnitValues::Make, why);
    if (!file) {
        error = ReadError(path, why);
        return false;
    }
    plane = GreyPlane{file->image.width, file->image.height, std::move(file->unit)};
    return true;
}

// Looks at the name alone and opens nothing, so a caller can test an output path before starting
// work, as TrimapFromMaskFile does.
std::optional<std::string> MatteFormat(const std::string& path, std::string& error) {
    std::string format = fileio::LosslessFormat(path);
    if (!format.empty()) {
        return format;
    }
    const std::string suffix = fileio::LowerSuffix(path);
    const bool tiff = fileio::CanWriteTiff();
    // For m.jpg this reads "cannot write a matte as '.jpg' without loss", followed by the suffixes
    // that would work. TIFF is suggested only where it can be written.
    error = path + ": cannot write a matte as " +
            (suffix.empty() ? std::string("a file without suffix") : "'" + suffix + "'") +
            " without loss; name it .png, .bmp" + (tiff ? " or .tiff" : " (no TIFF here)");
    return std::nullopt;
}

bool SaveGrey(const std::string& path, const GreyImage& image, std::string& error) {
    // The format is worked out again here, so a caller that skipped the early check still gets the
    // same refusal before any write.
    const std::optional<std::string> format = MatteFormat(path, error);
    if (!format) {
        return false;
    }
    const fileio::WriteResult written = fileio::SaveGreyPicture(path, image.pixels, image.stride,
                                                                image.width, image.height, *format);
    if (!written) {
        error = WriteError(path, *format, written);
        return false;
    }
    return true;
}

bool IsCutoutName(const std::string& path, std::string& error) {
    if (fileio::LowerSuffix(path) == ".png") {
        return true;
    }
    error = path + ": a cut-out is written as PNG (the only format here that keeps alpha); name "
                   "it .png";
    return false;
}

bool SaveCutoutPng(const std::string& path, const BgrImage& colours, const GreyImage& matte,
                   std::string& error) {
    // Only the size of colours is passed on, so matte must have the same width and height; the
    // strides are separate and may differ.
    const QImage q = fileio::RgbaPicture(colours.pixels, colours.stride, matte.pixels, matte.stride,
                                         colours.width, colours.height);
    // The format is fixed as PNG whatever suffix path has; IsCutoutName is the separate check on
    // the name.
    const fileio::WriteResult written = fileio::WriteImageFile(path, q, "PNG");
    if (!written) {
        error = WriteError(path, "PNG", written);
        return false;
    }
    return true;
}

// Gives width times height bytes, so pixel (x, y) sits at y * width + x, the layout
// TrimapFromMaskFile works with.
std::vector<std::uint8_t> Packed(const GreyImage& image) {
    return fileio::PackedRows(image.pixels, image.stride, image.width, image.height);
}

// Starts from an image already held in 8 bits, so it cannot bring back 16-bit precision;
// LoadUnitGrey reads the file for that.
GreyPlane ToUnit(const GreyImage& image) {
    return {image.width, image.height, fileio::ToUnitValues(image)};
}

} // namespace velorin::tools
