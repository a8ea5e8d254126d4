// SPDX-License-Identifier: MIT
// A picture file read once and decoded once. Only a regular file is opened (a named pipe would
// hold the caller for ever), its name taken as the bytes the file system holds; a file whose data
// stops before its end, or whose data cannot hold the size it claims, is refused before any
// pixel memory is taken; and a refusal says what the file is (missing, not readable, a folder, a
// pipe, truncated, ...), in English for the command line and in Chinese for a message box.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

class QByteArray;
class QImage;

namespace velorin::fileio {

// Pictures larger than this many pixels are refused before they are decoded.
inline constexpr std::int64_t kMaxPicturePixels = 100'000'000;
// Qt's own guard against decompression bombs, in megabytes of decoded image; it must hold a
// picture of kMaxPicturePixels in the widest format a decoder may choose (4 bytes a pixel).
inline constexpr int kDecodeLimitMb = 1024;
// Files larger than this are not read: no picture of kMaxPicturePixels needs more.
inline constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 31;

enum class ReadFailure {
    None,
    Missing,    // no such file
    Denied,     // no right to read it
    Folder,     // a folder
    Pipe,       // a named pipe
    Device,     // a device or a socket
    ReadError,  // the system failed to read it (Error says why)
    FileTooBig, // larger than kMaxFileBytes
    NotPicture, // no decoder knows it
    Truncated,  // its data stops before the picture ends
    Lying,      // its data cannot hold the size it claims
    TooLarge,   // more than kMaxPicturePixels
    Damaged,    // the decoder found it invalid
    NoMemory,
};

struct ReadResult {
    ReadFailure Failure = ReadFailure::None;
    int Error = 0;      // errno where the system said why
    std::string Detail; // the decoder's own words, where it gave some

    explicit operator bool() const { return Failure == ReadFailure::None; }
};

// One line without the file's name ("no such file", "a named pipe, not a regular file").
std::string EnglishReason(const ReadResult& result);
// A short sentence for a message box ("文件不存在。").
std::string ChineseReason(const ReadResult& result);

// The whole content of a regular file. Never blocks on a pipe or a device.
[[nodiscard]] ReadResult ReadRegularFile(const std::string& path, QByteArray& bytes) noexcept;

// Whether a file's bytes hold the whole picture they describe, for the formats whose decoders
// fill missing data silently (BMP, GIF, JPEG) and for PNG and TIFF; Truncated, Lying, TooLarge
// (a BMP claiming more than kMaxPicturePixels) or None.
ReadFailure CheckStructure(std::span<const std::uint8_t> bytes) noexcept;

// How the orientation a photo's EXIF data records is treated.
enum class Orientation {
    AsStored, // the pixels as stored
    AsTagged, // turned and mirrored as the tag says, as a viewer shows the photo
};

// Reads path once and decodes it; nullopt with why on any failure. Never throws.
std::optional<QImage> DecodeFile(const std::string& path, Orientation orientation,
                                 ReadResult& why) noexcept;

} // namespace velorin::fileio
