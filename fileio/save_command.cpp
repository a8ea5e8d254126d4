// SPDX-License-Identifier: MIT
#include "fileio/save_command.h"

#include "fileio/image_writer.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <tuple>

namespace velorin::fileio {

namespace {

constexpr int kBmp = 1;
constexpr int kQuality = 80;
constexpr int kResolution = 0;

bool TrimapCovers(const image::Cimage& result, std::span<const std::uint8_t> trimap,
                  int trimapStride) {
    if (result.Pointer() == nullptr || result.Width() <= 0 || result.Height() <= 0 ||
        trimapStride < result.Width()) {
        return false;
    }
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
    m_State = m_State * 1664525u + 1013904223u;
    // The top 24 bits fit a float's mantissa exactly, so the value never rounds up to 1.
    return static_cast<float>(m_State >> 8) * 0x1p-24f;
}

std::string StrokeSnapshot::NextName() {
    std::array<char, 64> text{};
    const float number = NextNumber();
    const auto [end, ec] = std::to_chars(std::to_address(text.begin()), std::to_address(text.end()),
                                         number, std::chars_format::fixed);
    std::string name =
        ec == std::errc{} ? std::string(std::to_address(text.begin()), end) : std::string("0");
    return name + ".bmp";
}

void StrokeSnapshot::Take(const image::Cimage& result) {
    const std::string name = NextName(); // drawn at every release, written or not
    const std::string folder = SnapshotFolder();
    if (folder.empty()) {
        return;
    }
    std::ignore = GdipSaveImage::SaveImage(result, folder + "/" + name, kBmp, kQuality,
                                           kResolution); // silent by design
}

std::string SnapshotFolder() {
    std::filesystem::path base;
    const char* stateVar = std::getenv("XDG_STATE_HOME");
    const char* homeVar = std::getenv("HOME");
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
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            return {};
        }
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return {};
    }
    return folder.string();
}

} // namespace velorin::fileio
