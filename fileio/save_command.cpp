// SPDX-License-Identifier: MIT
#include "fileio/save_command.h"

#include "fileio/image_writer.h"
#include "fileio/whole_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <vector>

namespace velorin::fileio {

namespace {

// Writes a result image as BMP in two ways that share these settings. SaveTrimap asks for a path,
// overwrites the image with the grey trimap and saves it, reporting a failed write.
// StrokeSnapshot::Take asks nothing: it draws a name from a seeded generator, saves into
// SnapshotFolder() and has PruneSnapshots delete old files. Pruning recognises snapshots by name
// through IsSnapshotName, so the generator, NameOf and that test must change together.
constexpr int kBmp = 1;
constexpr int kQuality = 80;
constexpr int kResolution = 0;

bool TrimapCovers(const image::Cimage& result, std::span<const std::uint8_t> trimap,
                  int trimapStride) {
    if (result.Pointer() == nullptr || result.Width() <= 0 || result.Height() <= 0 ||
        trimapStride < result.Width()) {
        return false;
    }
    // The last row needs only Width bytes, not a full stride: 3 by 2 pixels at stride 4 need 4 + 3
    // = 7 bytes.
    const auto needed =
        static_cast<std::size_t>(result.Height() - 1) * static_cast<std::size_t>(trimapStride) +
        static_cast<std::size_t>(result.Width());
    return trimap.size() >= needed;
}

} // namespace

bool SaveTrimap(image::Cimage& result, std::span<const std::uint8_t> trimap, int trimapStride,
                const SaveDialogFn& dialog, const ShowErrorFn& showError) {
    if (!TrimapCovers(result, trimap, trimapStride)) {
        return false;
    }
    std::int16_t filterIndex = 0; // not looked at afterwards
    const std::string path = dialog(kSaveFilter, kSaveTitle, filterIndex, "");
    if (path.empty()) {
        return false;
    }
    // Changes the caller's image in place, so it waits until a path is chosen: a cancel leaves
    // result untouched, but after a failed write it already holds the trimap.
    result.GrayToColor(trimap, trimapStride);
    if (!GdipSaveImage::SaveImage(result, path, kBmp, kQuality, kResolution)) {
        if (showError) {
            showError(std::string(kSaveFailedText) + "\n" + path);
        }
        return false;
    }
    return true;
}

float StrokeSnapshot::NextNumber() {
    // Unsigned arithmetic wraps modulo 2^32. An odd increment and a multiplier one above a
    // multiple of 4 make the sequence pass through all 2^32 states before it repeats, which
    // IsSnapshotName relies on.
    m_State = m_State * 1664525u + 1013904223u;
    // The top 24 bits fit a float's mantissa exactly, so the value never rounds up to 1.
    return static_cast<float>(m_State >> 8) * 0x1p-24f;
}

namespace {

std::string NameOf(float number) {
    std::array<char, 64> text{};
    const auto [end, ec] = std::to_chars(std::to_address(text.begin()), std::to_address(text.end()),
                                         number, std::chars_format::fixed);
    std::string name =
        ec == std::errc{} ? std::string(std::to_address(text.begin()), end) : std::string("0");
    return name + ".bmp";
}

} // namespace

std::string StrokeSnapshot::NextName() {
    return NameOf(NextNumber());
}

bool IsSnapshotName(std::string_view name) {
    constexpr std::string_view kSuffix = ".bmp";
    if (!name.ends_with(kSuffix) || name.size() > 64) {
        return false;
    }
    const std::string_view text = name.substr(0, name.size() - kSuffix.size());
    float number = 0;
    const char* first = std::to_address(text.begin());
    const char* last = std::to_address(text.end());
    const auto [next, ec] = std::from_chars(first, last, number, std::chars_format::fixed);
    // The range tests are negated so that NaN, which from_chars can parse, fails them too.
    if (text.empty() || ec != std::errc{} || next != last || !(number >= 0.0f) ||
        !(number < 1.0f)) {
        return false;
    }
    // Every k / 2^24 is reachable: the generator visits every state.
    const float scaled = number * 0x1p24f;
    // 0.1 scales to 1677721.625, not a whole number, so "0.1.bmp" is refused. Comparing the text
    // refuses other spellings: "0.50.bmp" parses as 0.5, whose name is "0.5.bmp".
    return scaled == std::floor(scaled) && NameOf(number) == name;
}

void PruneSnapshots(const std::filesystem::path& folder, std::string_view keep, SnapshotCaps caps) {
    struct Entry {
        std::filesystem::path path;
        std::filesystem::file_time_type time;
        std::uintmax_t bytes;
    };

    std::vector<Entry> entries;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = item.path().filename().string();
        // A snapshot's part-written file, left by a bench killed while it wrote; old enough
        // that no other bench can still be writing it.
        if (IsSnapshotName(TargetOfPartName(name)) &&
            item.symlink_status(error).type() == std::filesystem::file_type::regular) {
            const auto age =
                std::filesystem::file_time_type::clock::now() - item.last_write_time(error);
            if (!error && age > std::chrono::minutes(1)) {
                std::filesystem::remove(item.path(), error); // silent by design
            }
            error.clear();
            continue;
        }
        if (!IsSnapshotName(name) || !item.is_regular_file(error)) {
            continue;
        }
        const auto time = item.last_write_time(error);
        const auto bytes = item.file_size(error);
        if (!error) {
            // The file just written sorts first whatever the clock's resolution says.
            entries.push_back(
                {item.path(), name == keep ? std::filesystem::file_time_type::max() : time, bytes});
        }
        error.clear();
    }
    std::ranges::stable_sort(entries, std::ranges::greater{}, &Entry::time);
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    bool full = false;
    for (const Entry& e : entries) {
        // The first entry stays even if it alone exceeds MaxBytes. Once full is set it stays set,
        // so older files go even where they would fit: with a 1000 MB cap and files of 600, 500
        // and 100 MB, newest first, the last two are removed.
        full =
            full || (files > 0 && (files + 1 > caps.MaxFiles || bytes + e.bytes > caps.MaxBytes));
        if (full) {
            std::filesystem::remove(e.path, error); // silent by design
            continue;
        }
        ++files;
        bytes += e.bytes;
    }
}

void StrokeSnapshot::Take(const image::Cimage& result) {
    const std::string name = NextName(); // drawn at every release, written or not
    const std::string folder = SnapshotFolder();
    if (folder.empty()) {
        return;
    }
    // A link planted under a snapshot's name is replaced, never written through.
    std::ignore = GdipSaveImage::SaveImage(result, folder + "/" + name, kBmp, kQuality, kResolution,
                                           Links::Replace); // silent by design
    // Runs even when the save failed, as its result is ignored.
    PruneSnapshots(folder, name, m_Caps);
}

std::string SnapshotFolder() {
    std::filesystem::path base;
    const char* stateVar = std::getenv("XDG_STATE_HOME");
    const char* homeVar = std::getenv("HOME");
    // getenv gives null for an unset variable, and a string_view must not be built from null.
    const std::string_view state = stateVar != nullptr ? stateVar : "";
    const std::string_view home = homeVar != nullptr ? homeVar : "";
    // Relative values are invalid by the base-directory rules and are ignored.
    if (state.starts_with('/')) {
        base = state;
    } else if (home.starts_with('/')) {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        return {};
    }
    const std::filesystem::path folder = base / "velorin" / "snapshots";
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        // mkdir makes one level at a time, hence the loop. Folders that exist give EEXIST and keep
        // their own mode.
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return {};
        }
    }
    std::error_code error;
    // EEXIST also comes back when a plain file holds the name, so the final path is checked.
    if (!std::filesystem::is_directory(folder, error)) {
        return {};
    }
    return folder.string();
}

} // namespace velorin::fileio
