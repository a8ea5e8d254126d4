// SPDX-License-Identifier: MIT
#include "fileio/picture_file.h"

#include "fileio/unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

namespace velorin::fileio {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Reads a picture file into memory, checks its structure and decodes it with Qt. DecodeFile runs
// the stages in order: ReadRegularFile refuses anything but a regular file of bounded size,
// CheckStructure picks a checker by the leading bytes, and QImageReader decodes last. The checkers
// walk the format's own blocks and compare the bytes present with the size claimed, so a cut or
// impossible file is refused before its pixels are decoded. Where they cannot tell, they answer
// None and leave the verdict to the decoder. Failures travel in a ReadResult, which the two Reason
// functions put into words.
std::uint32_t Be16(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]);
}

// The byte readers check no bounds: the caller must know that the 2 or 4 bytes from at on exist.
// Here 00 00 02 80 gives 0 << 16 | 640 = 640.
std::uint32_t Be32(Bytes b, std::size_t at) {
    return Be16(b, at) << 16 | Be16(b, at + 2);
}

std::uint32_t Le16(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}

// The low half comes first: 80 02 00 00 gives 640.
std::uint32_t Le32(Bytes b, std::size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

// The magic is compared as unsigned bytes: where char is signed, its 0x89 would be negative and
// differ from the byte 0x89. Input shorter than the magic does not match.
bool StartsWith(Bytes b, std::string_view magic) {
    return b.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), b.begin(),
                      [](char m, std::uint8_t v) { return static_cast<std::uint8_t>(m) == v; });
}

// Chunks up to IEND, each whole; the compressed rows must be able to hold the claimed size,
// as deflate packs at most about 1032 bytes into one.
ReadFailure CheckPng(Bytes b) {
    // Starts behind the 8-byte signature that CheckStructure has matched, so b.size() - at cannot
    // wrap below zero.
    std::size_t at = 8;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bitsPerPixel = 0;
    std::uint64_t compressed = 0;
    for (;;) {
        // A chunk has 12 bytes around its data: length, type and checksum, 4 each.
        if (b.size() - at < 12) {
            return ReadFailure::Truncated;
        }
        const std::uint64_t length = Be32(b, at);
        // The fixed 12 bytes are known to exist, so this subtraction cannot wrap, and after the
        // step at the loop's end at is still within b.
        if (length > b.size() - at - 12) {
            return ReadFailure::Truncated;
        }
        const auto type = b.subspan(at + 4, 4);
        const auto is = [&type](std::string_view name) { return StartsWith(type, name); };
        if (is("IHDR") && length >= 13) {
            width = Be32(b, at + 8);
            height = Be32(b, at + 12);
            // Samples per pixel by PNG colour type: 0 grey, 2 RGB, 3 palette index, 4 grey with
            // alpha, 6 RGBA. Types 1 and 5 are not defined and count as 0.
            constexpr std::array<int, 7> kChannels{1, 0, 3, 1, 2, 0, 4};
            const std::uint8_t colour = b[at + 17];
            bitsPerPixel = static_cast<std::uint64_t>(b[at + 16]) *
                           static_cast<std::uint64_t>(colour < 7 ? kChannels.at(colour) : 0);
        } else if (is("IDAT")) {
            compressed += length;
        } else if (is("IEND")) {
            break;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    // A filter byte precedes each row: 1000 x 1000 RGB at 8 bits unpacks to 1000 * 3001 = 3001000
    // bytes, for which the next line wants at least 2907 IDAT bytes. Without an IHDR the height
    // stays 0, and the file goes on to the decoder.
    const std::uint64_t raw = height * (1 + (width * bitsPerPixel + 7) / 8);
    return compressed * 1032 + 1032 < raw ? ReadFailure::Lying : ReadFailure::None;
}

// Segments up to EOI, the entropy-coded data after each scan included. Huffman codes take at
// least one bit for every 8 x 8 block of every component, so fewer bits cannot hold the size.
ReadFailure CheckJpeg(Bytes b) {
    // Starts behind the FF D8 marker. The walk collects blocks from the frame header and entropy
    // from the scans, and the two are compared once the end marker is found.
    std::size_t at = 2;
    std::uint64_t blocks = 0;
    std::uint64_t entropy = 0;
    bool huffman = true;
    for (;;) {
        if (at >= b.size()) {
            return ReadFailure::Truncated;
        }
        if (b[at] != 0xFF) {
            return ReadFailure::None; // not a marker: the decoder judges
        }
        // Any number of FF fill bytes may stand before a marker code.
        while (at < b.size() && b[at] == 0xFF) {
            ++at;
        }
        if (at >= b.size()) {
            return ReadFailure::Truncated;
        }
        const std::uint8_t marker = b[at++];
        if (marker == 0xD9) {
            break;
        }
        // These markers (restarts, start of image, TEM) have no length field, so the next marker
        // follows at once.
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {
            continue;
        }
        if (b.size() - at < 2) {
            return ReadFailure::Truncated;
        }
        const std::size_t length = Be16(b, at);
        // The length counts its own two bytes, so a smaller value is malformed; it is left to the
        // decoder.
        if (length < 2) {
            return ReadFailure::None;
        }
        if (length > b.size() - at) {
            return ReadFailure::Truncated;
        }
        // C4, C8 and CC lie inside the frame range but are no frame headers: Huffman tables, a
        // reserved code and arithmetic conditioning.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // 8 bytes are the fixed part: length 2, precision 1, height 2, width 2, component count 1.
        if (frame && length >= 8) {
            // Frames from C9 up are arithmetic-coded and may spend less than one bit on a block,
            // so the final test is switched off for them.
            huffman = marker < 0xC9;
            const std::uint64_t height = Be16(b, at + 3);
            const std::uint64_t width = Be16(b, at + 5);
            // The claimed count is cut to what the segment has room for, so subspan stays inside
            // it.
            const std::size_t count = std::min<std::size_t>(b[at + 7], (length - 8) / 3);
            const auto components = b.subspan(at + 8, 3 * count);
            // A component's second byte holds its horizontal sampling in the high four bits and
            // the vertical in the low four. Starting at 1 keeps the divisions below from dividing
            // by zero.
            std::uint64_t hMax = 1;
            std::uint64_t vMax = 1;
            for (std::size_t c = 0; c < count; ++c) {
                hMax = std::max<std::uint64_t>(hMax, components[3 * c + 1] >> 4);
                vMax = std::max<std::uint64_t>(vMax, components[3 * c + 1] & 15);
            }
            blocks = 0;
            for (std::size_t c = 0; c < count; ++c) {
                const std::uint64_t h = components[3 * c + 1] >> 4;
                const std::uint64_t v = components[3 * c + 1] & 15;
                // The component's size is the picture's, scaled by h / hMax and v / vMax and
                // rounded up, then cut into blocks of 8. 1600 x 1200 with luma sampled 2 x 2 and
                // two chroma components 1 x 1 gives 200 * 150 + 2 * 100 * 75 = 45000 blocks, so at
                // least 5625 scan bytes.
                blocks += ((width * h + hMax - 1) / hMax + 7) / 8 *
                          (((height * v + vMax - 1) / vMax + 7) / 8);
            }
        }
        // Steps over the whole segment, so markers of a thumbnail embedded in an application
        // segment are not taken for the picture's own.
        at += length;
        if (marker != 0xDA) {
            continue;
        }
        // The scan's data runs to the next marker that is neither a stuffed byte nor a restart.
        for (;;) {
            const auto next = std::find(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(), 0xFF);
            const auto ff = static_cast<std::size_t>(next - b.begin());
            entropy += ff - at;
            // Also true when no FF was found, as ff is then b.size(): the data stopped without a
            // closing marker.
            if (b.size() - ff < 2) {
                return ReadFailure::Truncated;
            }
            const std::uint8_t after = b[ff + 1];
            if (after == 0x00 || (after >= 0xD0 && after <= 0xD7)) {
                // FF 00 stands for one data byte FF and counts as 1; a restart marker holds no
                // picture data and counts as 0.
                entropy += after == 0x00 ? 1 : 0;
                at = ff + 2;
                continue;
            }
            // Left on the FF, where the outer loop expects a marker. A progressive file has more
            // scans, and their bytes add up in entropy.
            at = ff;
            break;
        }
    }
    return huffman && entropy * 8 < blocks ? ReadFailure::Lying : ReadFailure::None;
}

// Uncompressed rows must all be there.
ReadFailure CheckBmp(Bytes b) {
    // 30 bytes cover the fields up to the bit count in both header forms; the compression field at
    // 30 needs the 34 bytes tested below.
    if (b.size() < 30) {
        return ReadFailure::Truncated;
    }
    const std::uint64_t offset = Le32(b, 10);
    const std::uint32_t header = Le32(b, 14);
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint64_t bits = 0;
    std::uint32_t compression = 0;
    // The 12-byte header holds unsigned 16-bit sizes, the longer ones signed 32-bit sizes.
    if (header == 12) {
        width = Le16(b, 18);
        height = Le16(b, 20);
        bits = Le16(b, 24);
    } else if (header >= 40 && b.size() >= 34) {
        width = static_cast<std::int32_t>(Le32(b, 18));
        height = static_cast<std::int32_t>(Le32(b, 22));
        bits = Le16(b, 28);
        compression = Le32(b, 30);
    } else {
        return ReadFailure::None;
    }
    // 0 means plain rows, 3 and 6 plain rows with colour masks, so their length follows from the
    // sizes alone.
    const bool rows = compression == 0 || compression == 3 || compression == 6;
    if (!rows || width <= 0 || height == 0 || bits == 0 || bits > 32) {
        return ReadFailure::None; // run-length coded or odd: the decoder judges
    }
    const auto w = static_cast<std::uint64_t>(width);
    // A negative height marks rows stored from the top down. It is held in 64 bits, so negating
    // even the lowest 32-bit value does not overflow.
    const auto h = static_cast<std::uint64_t>(height < 0 ? -height : height);
    // Tested before the byte counts below, so their products stay bounded.
    if (w * h > static_cast<std::uint64_t>(kMaxPicturePixels)) {
        return ReadFailure::TooLarge;
    }
    const std::uint64_t rowBytes = (w * bits + 31) / 32 * 4;
    // Rows are padded to 4 bytes, but the last row's padding may be absent: 3 x 2 pixels at 24
    // bits from offset 54 need 54 + 12 + 9 = 75 bytes.
    const std::uint64_t needed = offset + rowBytes * (h - 1) + (w * bits + 7) / 8;
    return b.size() < needed ? ReadFailure::Truncated : ReadFailure::None;
}

// The blocks up to the end of the first picture's data; the rest (further frames) is not read.
ReadFailure CheckGif(Bytes b) {
    // The signature takes 6 bytes and the screen descriptor 7; the descriptor's flags are byte 10.
    if (b.size() < 13) {
        return ReadFailure::Truncated;
    }
    // A colour table has 2^(n + 1) entries of 3 bytes, n being the low three bits: n = 7 gives 3
    // << 8 = 768. Without the top bit there is no table.
    const auto table = [](std::uint8_t packed) {
        return (packed & 0x80) != 0 ? std::size_t{3} << ((packed & 7) + 1) : 0;
    };
    std::size_t at = 13 + table(b[10]);
    // Steps over length-prefixed blocks up to the one of length 0. A cut block can carry at past
    // the end, which the next test turns into false.
    const auto skipSubBlocks = [&b, &at] {
        for (;;) {
            if (at >= b.size()) {
                return false;
            }
            const std::size_t n = b[at++];
            if (n == 0) {
                return true;
            }
            at += n;
        }
    };
    for (;;) {
        if (at >= b.size()) {
            return ReadFailure::Truncated;
        }
        const std::uint8_t block = b[at++];
        if (block == 0x21) {
            ++at; // the extension's label
            if (!skipSubBlocks()) {
                return ReadFailure::Truncated;
            }
        } else if (block == 0x2C) {
            // The descriptor has 9 bytes after its 0x2C, and the code size byte must follow.
            if (b.size() - at < 10) {
                return ReadFailure::Truncated;
            }
            const std::uint64_t pixels =
                static_cast<std::uint64_t>(Le16(b, at + 4)) * Le16(b, at + 6);
            at += 9 + table(b[at + 8]);
            // The stored code size is one bit less than the first codes take. If the colour table
            // ran past the end, 0 is used here and skipSubBlocks then reports the cut.
            const std::uint64_t codeBits = (at < b.size() ? b[at] : 0) + 1u;
            const std::size_t data = ++at;
            if (!skipSubBlocks()) {
                return ReadFailure::Truncated;
            }
            // A code takes at least codeBits bits and stands for at most 4096 pixels.
            const std::uint64_t bits = 8 * static_cast<std::uint64_t>(at - data);
            // bits includes the length bytes of the sub-blocks, so the test errs on the lenient
            // side. With codeBits 9, 100 bytes allow 800 / 9 = 88 codes, hence up to 360448
            // pixels.
            return bits / codeBits * 4096 < pixels ? ReadFailure::Lying : ReadFailure::None;
        } else {
            return ReadFailure::None; // a trailer before any picture, or not a block
        }
    }
}

// Classic TIFF's first picture: every strip or tile lies inside the file, and their bytes can
// hold the claimed rows at the best ratio the compression reaches (none: 1, PackBits: 64,
// deflate: 1032, LZW: 4096).
ReadFailure CheckTiff(Bytes b) {
    // "II" files store the low byte first, "MM" files the high byte first; r16 and r32 follow this
    // choice for the rest of the check.
    const bool little = b[0] == 'I';
    const auto r16 = [&b, little](std::size_t at) { return little ? Le16(b, at) : Be16(b, at); };
    const auto r32 = [&b, little](std::size_t at) { return little ? Le32(b, at) : Be32(b, at); };
    if (b.size() < 8) {
        return ReadFailure::Truncated;
    }
    const std::size_t ifd = r32(4);
    // The directory is a 2-byte entry count and 12 bytes per entry. Once it is known to fit, the
    // loop reads entries without further checks.
    if (ifd > b.size() - 2 || std::size_t{12} * r16(ifd) > b.size() - ifd - 2) {
        return ReadFailure::Truncated;
    }
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // These initial values are what TIFF assumes when the tag is absent: 1 bit, 1 sample, no
    // compression.
    std::uint64_t bits = 1;
    std::uint64_t samples = 1;
    std::uint32_t compression = 1;

    struct Array {
        std::uint32_t type = 0;
        std::uint64_t count = 0;
        std::size_t at = 0; // where its values are
    };

    Array offsets;
    Array counts;
    for (std::size_t i = 0, n = r16(ifd); i < n; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        const std::uint32_t tag = r16(e);
        const std::uint32_t type = r16(e + 2);
        const std::uint64_t count = r32(e + 4);
        // A SHORT (type 3) fills the first two of the four value bytes. Read as 32 bits in an "MM"
        // file, the width 02 80 00 00 would be 41943040 instead of 640.
        const std::uint32_t value = type == 3 ? r16(e + 8) : r32(e + 8);
        // Types other than SHORT are counted as 4 bytes a value. Up to 4 bytes in total sit in the
        // entry itself; otherwise the entry holds the position of the values.
        const std::uint64_t size = count * (type == 3 ? 2 : 4);
        const Array array{type, count, size <= 4 ? e + 8 : r32(e + 8)};
        // The strip and tile arrays must lie wholly inside the file, because item reads them later
        // without a test.
        if ((tag == 273 || tag == 279 || tag == 324 || tag == 325) &&
            (array.at > b.size() || size > b.size() - array.at)) {
            return ReadFailure::Truncated;
        }
        switch (tag) {
        case 256:
            width = value;
            break;
        case 257:
            height = value;
            break;
        case 258:
            // The first sample's.
            bits = count == 1 ? value : array.at <= b.size() - 2 ? r16(array.at) : 0;
            break;
        case 259:
            compression = value;
            break;
        case 277:
            samples = value;
            break;
        case 273:
        case 324:
            offsets = array;
            break;
        case 279:
        case 325:
            counts = array;
            break;
        default:
            break;
        }
    }
    // One index k runs over both arrays below, so their counts must agree.
    if (counts.count == 0 || counts.count != offsets.count) {
        return ReadFailure::None; // the decoder judges
    }
    const auto item = [&r16, &r32](const Array& a, std::uint64_t k) -> std::uint64_t {
        // Offsets and byte counts may differ in type, so the step follows the type of the array at
        // hand.
        const std::size_t at = a.at + static_cast<std::size_t>(k) * (a.type == 3 ? 2 : 4);
        return a.type == 3 ? r16(at) : r32(at);
    };
    std::uint64_t data = 0;
    for (std::uint64_t k = 0; k < counts.count; ++k) {
        const std::uint64_t start = item(offsets, k);
        const std::uint64_t length = item(counts, k);
        if (start > b.size() || length > b.size() - start) {
            return ReadFailure::Truncated;
        }
        data += length;
    }
    // Any other compression gets 0, which switches the size test off.
    const std::uint64_t ratio = compression == 1                           ? 1
                                : compression == 32773                     ? 64
                                : compression == 8 || compression == 32946 ? 1032
                                : compression == 5                         ? 4096
                                                                           : 0;
    // 1000 x 1000 pixels with 3 samples of 8 bits claim 3000000 bytes, for which LZW needs at
    // least 733 bytes of data (733 * 4096 = 3002368).
    const std::uint64_t raw = height * ((width * bits * samples + 7) / 8);
    return ratio != 0 && data * ratio < raw ? ReadFailure::Lying : ReadFailure::None;
}

// ENOTDIR counts as missing too: a part of the path that should be a folder is not one, so no such
// file exists.
ReadFailure FromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ReadFailure::Missing;
    case EACCES:
    case EPERM:
        return ReadFailure::Denied;
    case EISDIR:
        return ReadFailure::Folder;
    case ENOMEM:
        return ReadFailure::NoMemory;
    default:
        return ReadFailure::ReadError;
    }
}

// None means a regular file. stat and fstat results both pass through here, so the two looks at a
// file apply the same rule.
ReadFailure KindOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        return ReadFailure::Folder;
    }
    if (S_ISFIFO(st.st_mode)) {
        return ReadFailure::Pipe;
    }
    return S_ISREG(st.st_mode) ? ReadFailure::None : ReadFailure::Device;
}

ReadFailure FailureOf(QImageReader::ImageReaderError error) {
    switch (error) {
    case QImageReader::UnsupportedFormatError:
        return ReadFailure::NotPicture;
    case QImageReader::FileNotFoundError:
        return ReadFailure::Missing;
    case QImageReader::DeviceError:
        return ReadFailure::ReadError;
    // Whatever else the reader reports, invalid data included, counts as damage to the picture.
    default:
        return ReadFailure::Damaged;
    }
}

// A dot before the last slash belongs to a folder: "shots.v2/scan" gives no hint,
// "shots.v2/scan.TGA" gives "tga".
QByteArray SuffixHint(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return QByteArray::fromStdString(path.substr(dot + 1)).toLower();
}

// Multiplied in 64 bits, as 50000 x 50000 = 2500000000 does not fit a 32-bit int. Exactly
// kMaxPicturePixels is still accepted.
bool TooManyPixels(const QSize& size) {
    return static_cast<std::int64_t>(size.width()) * size.height() > kMaxPicturePixels;
}

} // namespace

ReadFailure CheckStructure(std::span<const std::uint8_t> bytes) noexcept {
    // The checkers rely on this match for their first reads: CheckPng starts at byte 8, CheckJpeg
    // at byte 2, and CheckTiff looks at b[0] before it tests the size.
    if (StartsWith(bytes, "\x89PNG\r\n\x1a\n")) {
        return CheckPng(bytes);
    }
    if (StartsWith(bytes, "\xFF\xD8")) {
        return CheckJpeg(bytes);
    }
    if (StartsWith(bytes, "BM")) {
        return CheckBmp(bytes);
    }
    if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a")) {
        return CheckGif(bytes);
    }
    // The length is given because the zero byte would otherwise end the text, and "MM\0*" would
    // match any file starting with MM.
    if (StartsWith(bytes, std::string_view("II*\0", 4)) ||
        StartsWith(bytes, std::string_view("MM\0*", 4))) {
        return CheckTiff(bytes);
    }
    return ReadFailure::None; // the others' decoders report missing data themselves
}

ReadResult ReadRegularFile(const std::string& path, QByteArray& bytes) noexcept {
    try {
        // Looked at before it is opened: opening some devices has effects of its own.
        struct stat st {};

        if (::stat(path.c_str(), &st) != 0) {
            return {FromErrno(errno), errno, {}};
        }
        if (KindOf(st) != ReadFailure::None) {
            return {KindOf(st), 0, {}};
        }
        // Should the name have become a pipe since the first look, O_NONBLOCK keeps open from
        // waiting for a writer; O_NOCTTY keeps a terminal from becoming the process's controlling
        // one.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return {FromErrno(errno), errno, {}};
        }
        const UniqueFd file(fd);
        // And again once open, in case the name now means another file.
        if (::fstat(file.Get(), &st) != 0) {
            return {ReadFailure::ReadError, errno, {}};
        }
        if (KindOf(st) != ReadFailure::None) {
            return {KindOf(st), 0, {}};
        }
        // Tested before the resize, so a huge file costs no memory.
        if (st.st_size > kMaxFileBytes) {
            return {ReadFailure::FileTooBig, 0, {}};
        }
        bytes.resize(static_cast<qsizetype>(st.st_size));
        qsizetype got = 0;
        while (got < bytes.size()) {
            const auto rest = std::span(bytes.data(), static_cast<std::size_t>(bytes.size()))
                                  .subspan(static_cast<std::size_t>(got));
            // read may deliver less than asked for, so each round continues behind the bytes
            // already there; a call interrupted by a signal is repeated.
            const ssize_t n = ::read(file.Get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return {FromErrno(errno), errno, {}};
            }
            if (n == 0) {
                break; // it shrank meanwhile: what is there is judged as it is
            }
            got += n;
        }
        // Cuts off the part that was not filled, so the checkers see just the bytes that were
        // read.
        bytes.resize(got);
        return {};
    } catch (const std::exception&) {
        return {ReadFailure::NoMemory, ENOMEM, {}};
    }
}

std::optional<QImage> DecodeFile(const std::string& path, Orientation orientation,
                                 ReadResult& why) noexcept {
    try {
        QByteArray bytes;
        // A successful read overwrites whatever the caller's why held before.
        why = ReadRegularFile(path, bytes);
        if (!why) {
            return std::nullopt;
        }
        const ReadFailure structure =
            CheckStructure(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                     static_cast<std::size_t>(bytes.size())));
        if (structure != ReadFailure::None) {
            why = {structure, 0, {}};
            return std::nullopt;
        }
        // The buffer works on bytes without owning it, so bytes has to live as long as the readers
        // below.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        // Qt's default limit (128 MB decoded) refuses photographs the bench opens.
        QImageReader::setAllocationLimit(kDecodeLimitMb);
        // Known by its content first; the suffix only names a format without a signature of
        // its own (TGA), for which no reader recognises the content.
        const bool recognised = QImageReader(&buffer).canRead();
        // The probe may have moved the position, and the real reader must start at the first byte.
        buffer.seek(0);
        QImageReader reader(&buffer, recognised ? QByteArray() : SuffixHint(path));
        if (!recognised && !reader.canRead()) {
            why = {ReadFailure::NotPicture, 0, {}};
            return std::nullopt;
        }
        reader.setAutoTransform(orientation == Orientation::AsTagged);
        // The claimed size is checked before any pixel memory is taken.
        if (const QSize claimed = reader.size(); claimed.isValid() && TooManyPixels(claimed)) {
            why = {ReadFailure::TooLarge, 0, {}};
            return std::nullopt;
        }
        QImage decoded;
        if (!reader.read(&decoded) || decoded.isNull()) {
            why = {FailureOf(reader.error()), 0, reader.errorString().toStdString()};
            return std::nullopt;
        }
        // Checked again on the result, since a format may not tell its size beforehand; claimed is
        // then invalid and the first test is passed over.
        if (TooManyPixels(decoded.size())) {
            why = {ReadFailure::TooLarge, 0, {}};
            return std::nullopt;
        }
        return decoded;
    } catch (const std::exception&) {
        why = {ReadFailure::NoMemory, ENOMEM, {}};
        return std::nullopt;
    }
}

// Error is used for ReadError and Detail for Damaged, where an empty Detail falls back to fixed
// words. The return after the switch covers a value outside the enumeration.
std::string EnglishReason(const ReadResult& result) {
    switch (result.Failure) {
    case ReadFailure::None:
        return {};
    case ReadFailure::Missing:
        return "no such file";
    case ReadFailure::Denied:
        return "permission denied";
    case ReadFailure::Folder:
        return "a folder, not a picture file";
    case ReadFailure::Pipe:
        return "a named pipe, not a regular file";
    case ReadFailure::Device:
        return "a device or socket, not a regular file";
    case ReadFailure::ReadError:
        return "cannot read the file: " + std::generic_category().message(result.Error);
    case ReadFailure::FileTooBig:
        return "the file is too large for a picture";
    case ReadFailure::NotPicture:
        return "cannot read picture: not a picture format known here";
    case ReadFailure::Truncated:
        return "cannot read picture: the file is truncated";
    case ReadFailure::Lying:
        return "cannot read picture: its data cannot hold the size it claims";
    case ReadFailure::TooLarge:
        return "the picture is too large (more than 100 million pixels)";
    case ReadFailure::Damaged:
        return "cannot read picture: " +
               (result.Detail.empty() ? std::string("invalid data") : result.Detail);
    case ReadFailure::NoMemory:
        return "out of memory";
    }
    return {};
}

// Has the same cases as EnglishReason, so a new ReadFailure value needs a text in both. Detail
// does not appear here, even for Damaged.
std::string ChineseReason(const ReadResult& result) {
    switch (result.Failure) {
    case ReadFailure::None:
        return {};
    case ReadFailure::Missing:
        return "文件不存在。";
    case ReadFailure::Denied:
        return "没有读取这个文件的权限。";
    case ReadFailure::Folder:
        return "这是一个文件夹，不是图像文件。";
    case ReadFailure::Pipe:
        return "这是一个命名管道，不是普通文件。";
    case ReadFailure::Device:
        return "这是一个设备或套接字，不是普通文件。";
    case ReadFailure::ReadError:
        return "无法读取文件（" + std::generic_category().message(result.Error) + "）。";
    case ReadFailure::FileTooBig:
        return "文件太大，不是可以打开的图像。";
    case ReadFailure::NotPicture:
        return "不是可识别的图像格式。";
    case ReadFailure::Truncated:
        return "图像文件不完整（数据被截断）。";
    case ReadFailure::Lying:
        return "图像声称的大小超出了文件中的数据。";
    case ReadFailure::TooLarge:
        return "图像太大（超过 1 亿像素）。";
    case ReadFailure::Damaged:
        return "图像数据无效或已损坏。";
    case ReadFailure::NoMemory:
        return "内存不足。";
    }
    return {};
}

} // namespace velorin::fileio
