// SPDX-License-Identifier: MIT
#include "fileio/whole_file.h"

#include "fileio/unique_fd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

namespace velorin::fileio {

namespace {

// Replaces a file's content through a temporary beside it: WriteWholeFile resolves the name,
// creates the temporary, carries over owner and mode, then writes, reads back, syncs, closes and
// renames. That order matters, because a rename ahead of the sync could leave the name pointing at
// data lost in a crash. The QByteArray overload and WriteImageFile both end in that function.
// Failures travel as a WriteResult, which the two reason functions turn into text, and
// TargetOfPartName undoes the naming of TemporaryName. The write function is shared by all
// threads, hence atomic.
std::atomic<WriteFunction> g_Write{nullptr};

// Has the signature of WriteFunction, so WriteAll can choose between it and an installed one in a
// single expression.
ssize_t SystemWrite(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

// Kept stays false here, so the reason texts add no remark about an old file.
WriteResult Failed(WriteStep step, int error) {
    return {step, error};
}

// "a/b/c.txt" gives "a/b", "c.txt" gives "." and "/c.txt" gives "/". The temporary goes into this
// folder because rename cannot cross file systems.
std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// TemporaryName and TargetOfPartName both build on these two constants; after a change, part files
// left by an earlier run are no longer recognised. Twelve digits of four bits use 48 of the 64
// random bits.
constexpr std::size_t kTagLength = 12;
// The longest temporary name is 1 + 180 + 1 + 12 + 5 = 199 bytes.
constexpr std::string_view kPartSuffix = ".part";

// A hidden name beside the target that no one else picks.
std::string TemporaryName(const std::string& folder, const std::string& base) {
    // One generator per thread, seeded on first use, so concurrent saves need no lock here.
    thread_local std::mt19937_64 random{std::random_device{}()};
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string tag(kTagLength, '0');
    std::uint64_t bits = random();
    for (char& c : tag) {
        // The lowest four bits choose the digit: bits ending in 0x2f give 'f' first, then '2'.
        c = kDigits[bits & 15u];
        bits >>= 4;
    }
    // Short enough that a long target name still leaves room within NAME_MAX.
    return folder + "/." + base.substr(0, 180) + "." + tag + std::string(kPartSuffix);
}

// Returns true without calling write when bytes is empty; error is set only when the result is
// false.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes, int& error) {
    // Loaded once, so a swap in the middle of a save cannot split one file between two functions.
    const WriteFunction write = g_Write.load();
    while (!bytes.empty()) {
        // At most 16 MiB per call: 40 MiB goes out as 16, 16 and 8 when each call takes all it is
        // offered.
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), std::size_t{1} << 24);
        const ssize_t n = (write != nullptr ? write : SystemWrite)(fd, bytes.data(), chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that makes no progress is a full device.
            error = n == 0 ? ENOSPC : errno;
            return false;
        }
        // A short write is no failure; the loop goes on from the first byte not yet taken.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// The file's whole content equals bytes (and holds nothing after them).
bool ReadsBack(int fd, std::span<const std::uint8_t> bytes, int& error) {
    // One byte more than expected leaves room to notice extra content, and keeps the buffer
    // non-empty for empty input, where a pread of size 0 could not tell the end of the file. For
    // 10 expected bytes the buffer holds 11: the first read gives 10, the next gives 0 at offset
    // 10, and the file matches.
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(bytes.size() + 1, std::size_t{1} << 20));
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset, so it does not matter that writing left the descriptor's
        // position at the end.
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno;
            return false;
        }
        const auto got = static_cast<std::size_t>(n);
        const auto at = static_cast<std::size_t>(offset);
        // End of file: a shorter file ends up false with error still 0, which is how EnglishReason
        // tells a mismatch from a failed read.
        if (got == 0) {
            return at == bytes.size();
        }
        // The length test has to come first, or std::equal would run past the end of bytes.
        if (at + got > bytes.size() ||
            !std::equal(buffer.begin(), buffer.begin() + n, bytes.begin() + offset)) {
            return false;
        }
        offset += n;
    }
}

// Called after the rename, so a failure is dropped: the new content already stands under its name.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // the file is whole either way; this only makes the rename durable sooner
        ::close(fd);
    }
}

// The name that is written: a link is followed to the file it names when asked to.
std::string TargetOf(const std::string& path, Links links) {
    struct stat st {};

    // lstat looks at the link itself, where stat would look through it. A name that cannot be
    // examined is returned unchanged, and the lstat in WriteWholeFile then reports the error.
    if (links == Links::Replace || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return path;
    }
    // Given a null buffer, realpath allocates the result with malloc, so free must release it.
    // Resolving the link also puts the temporary in the real file's folder, and the rename then
    // leaves the link in place.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    // A link to nothing is replaced: there is no file behind it to keep.
    return real ? std::string(real.get()) : path;
}

} // namespace

// Up to the rename the target is only examined, so a save cut short before that point leaves the
// old content under its name.
WriteResult WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                           Links links) noexcept {
    try {
        if (path.empty()) {
            return Failed(WriteStep::Target, ENOENT);
        }
        const std::string target = TargetOf(path, links);

        struct stat old {};

        // With Links::Replace a symbolic link counts as the existing entry, whatever it points to.
        const bool exists = ::lstat(target.c_str(), &old) == 0;
        // ENOENT also covers a missing folder; that case passes here and fails at the open below,
        // as WriteStep::Temporary.
        if (!exists && errno != ENOENT) {
            return Failed(WriteStep::Target, errno);
        }
        if (exists && S_ISDIR(old.st_mode)) {
            return Failed(WriteStep::Target, EISDIR);
        }
        // A rename would swap such a node for an ordinary file. A link may pass, since rename
        // replaces the link and not what it names.
        if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
            return Failed(WriteStep::Target, EINVAL); // a pipe, socket or device
        }
        const std::string folder = Folder(target);
        std::string temporary;
        int fd = -1;
        // Only a name already taken is worth another try with a fresh tag; other errors would come
        // back each time, so they end the loop.
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            temporary = TemporaryName(folder, BaseName(target));
            // O_EXCL makes sure this call created the file, so no existing file is ever written
            // to, and O_RDWR is needed because ReadsBack uses the same descriptor.
            fd =
                ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) {
            return WriteResult{WriteStep::Temporary, errno, exists};
        }
        UniqueFd file(fd);
        // error arrives by value, so errno has been read before unlink can change it.
        const auto discard = [&temporary, exists](WriteStep step, int error) {
            ::unlink(temporary.c_str());
            return WriteResult{step, error, exists};
        };
        // The owner is set before the mode because a change of owner can clear the set-user-ID and
        // set-group-ID bits. The mask 07777 drops the file type from st_mode.
        if (exists && S_ISREG(old.st_mode)) {
            // Best effort, as a copy keeps them: the owner only where the system lets us.
            std::ignore = ::fchown(file.Get(), old.st_uid, old.st_gid);
            ::fchmod(file.Get(), old.st_mode & 07777);
        }
        int error = 0;
        if (!WriteAll(file.Get(), bytes, error)) {
            return discard(WriteStep::Write, error);
        }
        if (!ReadsBack(file.Get(), bytes, error)) {
            return discard(WriteStep::Compare, error);
        }
        if (::fsync(file.Get()) != 0) {
            return discard(WriteStep::Sync, errno);
        }
        // Some file systems report a write error only at close, so it is checked before the
        // rename. Close also empties the holder, which keeps the destructor from closing the
        // number a second time.
        if (!file.Close()) {
            return discard(WriteStep::Sync, errno);
        }
        // rename swaps the name in one step: whoever opens the target gets either the old file or
        // the new one.
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            return discard(WriteStep::Rename, errno);
        }
        SyncFolder(folder);
        return {};
    } catch (const std::exception&) {
        return Failed(WriteStep::Encode, ENOMEM);
    }
}

// The span only borrows the array's memory, which is enough as the write is over before this
// returns. An empty array produces an empty file.
WriteResult WriteWholeFile(const std::string& path, const QByteArray& bytes, Links links) noexcept {
    return WriteWholeFile(path,
                          std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                    static_cast<std::size_t>(bytes.size())),
                          links);
}

// Encoding is complete before the path is even looked at, so a picture that cannot be encoded
// leaves the disk untouched.
WriteResult WriteImageFile(const std::string& path, const QImage& image, const char* format,
                           Links links, int quality) noexcept {
    try {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly)) {
            return Failed(WriteStep::Encode, ENOMEM);
        }
        QImageWriter writer(&buffer, format);
        if (quality >= 0) {
            writer.setQuality(quality);
        }
        if (!writer.write(image)) {
            // The encoder sets no errno; 0 makes EnglishReason say that the encoder failed instead
            // of blaming memory.
            return Failed(WriteStep::Encode, 0);
        }
        buffer.close();
        return WriteWholeFile(path, bytes, links);
    } catch (const std::exception&) {
        return Failed(WriteStep::Encode, ENOMEM);
    }
}

std::string TargetOfPartName(std::string_view name) {
    const std::size_t fixed = 1 + 1 + kTagLength + kPartSuffix.size(); // ".", ".", tag, suffix
    // The size test comes first: it demands at least one character of NAME and keeps the unsigned
    // subtractions below from wrapping.
    if (name.size() <= fixed || !name.starts_with('.') || !name.ends_with(kPartSuffix)) {
        return {};
    }
    const std::string_view tag =
        name.substr(name.size() - kPartSuffix.size() - kTagLength, kTagLength);
    // Lower case only, matching the digits TemporaryName draws from.
    const bool hex = std::ranges::all_of(
        tag, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!hex || name[name.size() - kPartSuffix.size() - kTagLength - 1] != '.') {
        return {};
    }
    // For ".a.txt.0123456789ab.part" the size is 24 and fixed is 19, so the 5 characters after the
    // first dot remain: "a.txt".
    return std::string(name.substr(1, name.size() - fixed));
}

// The failed step picks the wording first and errno fills in the detail.
std::string EnglishReason(const WriteResult& result) {
    if (result) {
        return {};
    }
    std::string why;
    switch (result.FailedAt) {
    case WriteStep::Encode:
        why = result.Error == ENOMEM ? "out of memory while encoding" : "the encoder failed";
        break;
    case WriteStep::Target:
        why = result.Error == EINVAL ? "not a regular file (a pipe, socket or device)"
                                     : std::generic_category().message(result.Error);
        break;
    case WriteStep::Temporary:
        why = "cannot create a new file in its folder: " +
              std::generic_category().message(result.Error);
        break;
    case WriteStep::Compare:
        why = result.Error != 0 ? "cannot read back what was written: " +
                                      std::generic_category().message(result.Error)
                                : "what was read back differs from what was written";
        break;
    default:
        why = std::generic_category().message(result.Error);
        break;
    }
    // "No space left on device" becomes "no space left on device", fit to follow a prefix or stand
    // in a longer line.
    if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') {
        why[0] = static_cast<char>(why[0] - 'A' + 'a'); // the system's text starts a sentence
    }
    return result.Kept ? why + "; the file was left as it was" : why;
}

// Works the other way round from EnglishReason: errno picks the text and the step only refines it,
// as with EACCES, which mentions creating files in the folder only for WriteStep::Temporary.
std::string ChineseReason(const WriteResult& result) {
    if (result) {
        return {};
    }
    std::string why;
    switch (result.Error) {
    case ENOSPC:
    case EDQUOT:
        why = "磁盘已满";
        break;
    case EACCES:
    case EPERM:
        why = result.FailedAt == WriteStep::Temporary ? "没有在这个文件夹里新建文件的权限"
                                                      : "没有权限";
        break;
    case EROFS:
        why = "文件系统只读";
        break;
    case ENOENT:
        why = "文件夹不存在";
        break;
    case ENOTDIR:
        why = "路径中有一段不是文件夹";
        break;
    case EISDIR:
        why = "这个名字是一个文件夹";
        break;
    case ENAMETOOLONG:
        why = "文件名太长";
        break;
    case EIO:
        why = "读写出错";
        break;
    case ENOMEM:
        why = "内存不足";
        break;
    default:
        // An Error of 0 lands here too, so a mismatch on reading back and an encoder failure get
        // their text from the step.
        why = result.FailedAt == WriteStep::Target && result.Error == EINVAL
                  ? "这个名字不是普通文件（管道或设备）"
              : result.FailedAt == WriteStep::Compare ? "读回的内容与写入的不一致"
              : result.FailedAt == WriteStep::Encode
                  ? "无法编码图像"
                  : std::generic_category().message(result.Error);
        break;
    }
    return "无法写入：" + why + (result.Kept ? "。原文件没有改动。" : "。");
}

// Returning the previous function lets a test put it back. A WriteAll already running keeps the
// one it loaded.
WriteFunction SetWriteFunctionForTesting(WriteFunction write) noexcept {
    return g_Write.exchange(write);
}

} // namespace velorin::fileio
