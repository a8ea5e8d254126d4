// SPDX-License-Identifier: MIT
// Writes a file whole or not at all. The bytes, encoded in memory first, go to a new file beside
// the target; every write is checked, the file is read back and compared, synced, and only then
// renamed over the target. On any failure the target keeps what it held and the caller learns
// which step failed and why. Where no new file can be made beside the target, nothing is
// written: there is no writing into the old file in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

class QByteArray;
class QImage;

namespace velorin::fileio {

enum class WriteStep {
    None,      // written
    Encode,    // the picture could not be encoded (memory)
    Target,    // the name is a folder, a pipe or a device, or cannot be looked at
    Temporary, // no new file can be made beside the target
    Write,     // a write failed (a full disk)
    Compare,   // the file read back differs from what was written
    Sync,      // the data could not be made durable
    Rename,    // the new file could not take the target's place
};

struct WriteResult {
    WriteStep FailedAt = WriteStep::None;
    int Error = 0;     // errno of the failed step; 0 where the step has none
    bool Kept = false; // a file was there and keeps what it held

    explicit operator bool() const { return FailedAt == WriteStep::None; }
};

// What a symbolic link at the target's name means: the file it names is replaced (as a user's
// save expects), or the link itself is (so a planted link never sends the bytes elsewhere).
enum class Links { Follow, Replace };

// path is taken as bytes, as the file system holds names. A new file gets the mode 0666 less the
// umask; a replaced one keeps its mode.
[[nodiscard]] WriteResult WriteWholeFile(const std::string& path,
                                         std::span<const std::uint8_t> bytes,
                                         Links links = Links::Follow) noexcept;

[[nodiscard]] WriteResult WriteWholeFile(const std::string& path, const QByteArray& bytes,
                                         Links links = Links::Follow) noexcept;

// Encodes image with Qt's writer for format ("png", "bmp", "tiff", "jpeg"; quality for JPEG,
// -1 the writer's default) into memory, then writes it as WriteWholeFile does.
[[nodiscard]] WriteResult WriteImageFile(const std::string& path, const QImage& image,
                                         const char* format, Links links = Links::Follow,
                                         int quality = -1) noexcept;

// The name of the file a name of the writer's part-written files (".NAME.<12 hex>.part", left
// behind only by a process killed mid-save) stands for; "" for any other name.
std::string TargetOfPartName(std::string_view name);

// Why a write failed, for a command line ("no space left on device; the file was left as it
// was") and for a message box, in Chinese. "" for a success.
std::string EnglishReason(const WriteResult& result);
std::string ChineseReason(const WriteResult& result);

// For tests: replaces the write call the writer makes (nullptr: the system's again); returns the
// one before.
using WriteFunction = ssize_t (*)(int fd, const void* data, std::size_t size);
WriteFunction SetWriteFunctionForTesting(WriteFunction write) noexcept;

} // namespace velorin::fileio
