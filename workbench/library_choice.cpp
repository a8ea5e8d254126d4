// SPDX-License-Identifier: MIT
#include "workbench/library_choice.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velorin::workbench {

// Ties each kind of matting library to its menu name and its file, words the reasons for a failed
// load, and compares two mattes. KindOf works backwards through LibraryFile: it builds the file of
// each fixed kind and looks for the given path among them, so both must be given the same folder.
// ShowDifference stands apart from these and draws its picture and gathers its figures in one
// pass. No state is kept between calls.
const char* KindName(LibraryKind kind) {
    switch (kind) {
    case LibraryKind::Classical:
        return "经典";
    case LibraryKind::Net:
        return "神经网络";
    case LibraryKind::Other:
        break;
    }
    return "其他";
}

std::string LibraryFile(LibraryKind kind, const std::string& folder) {
    switch (kind) {
    case LibraryKind::Classical:
        return folder + "/" + matting::kLibraryFileName;
    case LibraryKind::Net:
        return folder + "/" + kNetLibraryFileName;
    case LibraryKind::Other:
        break;
    }
    // Other has no fixed file, so its path must be kept by the caller. Passing this empty result
    // to KindOf would give Classical, not Other.
    return {};
}

namespace {

// As the binding names a file it loads.
std::string Normal(const std::string& path) {
    // Relative paths are taken from the current folder, and "." and ".." are resolved in the text
    // alone: /a/b/../c.so becomes /a/c.so. Symbolic links are not followed, so a link to one of
    // the two files under another name counts as Other. On an error the path is compared as given.
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(path, ec);
    return ec ? path : file.lexically_normal().string();
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the file, then the folder
LibraryKind KindOf(const std::string& path, const std::string& folder) {
    if (path.empty()) {
        return LibraryKind::Classical;
    }
    const std::string file = Normal(path);
    for (const LibraryKind kind : {LibraryKind::Classical, LibraryKind::Net}) {
        // Both sides go through Normal, so a relative folder still matches an absolute path.
        if (file == Normal(LibraryFile(kind, folder))) {
            return kind;
        }
    }
    return LibraryKind::Other;
}

std::string LoadFailureText(matting::LoadFailure failure, const std::string& path) {
    // The general reason stands for the failures that break below without replacing it.
    std::string reason = "无法载入。";
    switch (failure) {
    case matting::LoadFailure::Missing:
        reason = "文件不存在。";
        break;
    case matting::LoadFailure::NotLoadable:
        reason = "不是能在本机载入的共享库，或缺少它所依赖的库。";
        break;
    case matting::LoadFailure::NoEntryPoint:
        reason = "其中没有 AlphaMatting 入口。";
        break;
    case matting::LoadFailure::EmptyPath:
    case matting::LoadFailure::BadPath:
    case matting::LoadFailure::None:
        break;
    }
    return "无法载入算法库“" + path + "”：" + reason;
}

// The size comes from out, and one stride serves both mattes, so each must cover out's width and
// height at that stride.
MatteDifference ShowDifference(std::span<const std::uint8_t> first,
                               std::span<const std::uint8_t> second, int stride,
                               image::Cimage& out) {
    MatteDifference d;
    const int width = out.Width();
    const int height = out.Height();
    const auto s = static_cast<std::size_t>(stride);
    const auto os = static_cast<std::size_t>(out.Stride());
    const std::span<std::uint8_t> pixels = out.Pixels();
    long long sum = 0;
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            const int a = first[y * s + x];
            const int b = second[y * s + x];
            const int gap = std::abs(a - b);
            const std::span<std::uint8_t> px =
                pixels.subspan(y * os + 3 * x, 3); // blue, green, red
            // At most one of blue and red is set: a = 200 and b = 150 give red 50 and blue 0, the
            // reverse gives blue 50, and equal values leave the pixel black.
            px[0] = static_cast<std::uint8_t>(b > a ? gap : 0);
            px[1] = 0;
            px[2] = static_cast<std::uint8_t>(a > b ? gap : 0);
            sum += gap;
            d.Pixels += gap != 0 ? 1 : 0;
            // Counts a subset of Pixels, so the pixels where the second matte is higher number
            // Pixels - FirstMore.
            d.FirstMore += a > b ? 1 : 0;
            d.Largest = std::max(d.Largest, gap);
        }
    }
    // Widened before multiplying so that a large picture does not overflow int. With no pixels the
    // mean is 0 instead of a division by zero; gaps of 0, 0, 50 and 10 give 60 / 4 = 15.
    const long long count = static_cast<long long>(width) * height;
    d.Mean = count > 0 ? static_cast<double>(sum) / static_cast<double>(count) : 0;
    return d;
}

} // namespace velorin::workbench
