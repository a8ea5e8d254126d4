// SPDX-License-Identifier: MIT
#include "tools/run_support.h"

#include "libvelorin/velorin.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

namespace velorin::tools {

namespace fs = std::filesystem;

// Gives the runs over case folders their shared helpers: result codes and sizes as text, a size
// check, a median, and the finding and creating of folders. The functions that can fail return
// false and put one line without a newline into error, which the caller prints; on success they
// leave error as it was. Nothing is kept between calls, so they can be called in any order.
std::string ReturnedText(const std::string& entry, int result, const std::string& detail) {
    // Our libraries' error codes run from -1 to -8, in this order.
    static_assert(VELORIN_ERROR_NULL == -1 && VELORIN_ERROR_MODEL == -8);
    static_assert(VELORIN_NOTHING_KNOWN == 1);
    constexpr std::array<const char*, 8> kMeanings{
        "a null address was passed",
        "width or height is not positive",
        "the picture's rows are shorter than 3 bytes a pixel",
        "the trimap's rows are shorter than its width",
        "the picture is too large",
        "out of memory",
        "internal error of the library",
        "the model could not be found or read",
    };
    std::string text = entry + " returned " + std::to_string(result);
    if (result == VELORIN_NOTHING_KNOWN) {
        text += ": nothing known: the trimap marks no pixel as foreground or background";
    } else if (result < 0 && result >= -static_cast<int>(kMeanings.size())) {
        // The range test keeps the index within the table, so at() does not throw: -1 gives index
        // 0 and -8 gives index 7. A code outside the table, such as -9, is reported by number
        // alone.
        text += std::string(": ") + kMeanings.at(static_cast<std::size_t>(-result - 1));
    }
    if (!detail.empty()) {
        text += " (" + detail + ")";
    }
    return text;
}

std::string SizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool SameSize(const std::string& what, int width, int height, int expectedWidth, int expectedHeight,
              const std::string& image, std::string& error) {
    if (width == expectedWidth && height == expectedHeight) {
        return true;
    }
    error = what + " is " + SizeText(width, height) + " but " + image + " is " +
            SizeText(expectedWidth, expectedHeight);
    return false;
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        // An empty list gives 0, which a caller cannot tell from a true median of 0.
        return 0;
    }
    // v is the function's own copy, so sorting it leaves the caller's order alone.
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // Sorted 1, 3, 4 gives v[1] = 3; sorted 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool ListCases(const std::string& folder, const std::function<bool(const fs::path&)>& isCase,
               const std::string& description, std::vector<fs::path>& cases, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = folder + ": not a folder";
        return false;
    }
    cases.clear();
    // If the folder cannot be opened, the iterator starts at its end, the loop makes no pass, and
    // ec still holds the reason for the check below.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const fs::path& dir = entry.path();
        if (entry.is_directory(ec) && isCase(dir)) {
            cases.push_back(dir);
        }
    }
    if (ec) {
        error = folder + ": " + ec.message();
        return false;
    }
    if (cases.empty()) {
        error = folder + ": no case folders with " + description;
        return false;
    }
    // Directory iteration has no set order, so sorting makes runs repeatable. Names compare as
    // text: case10 comes before case2.
    std::sort(cases.begin(), cases.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return true;
}

bool MakeFolder(const std::string& folder, std::string& error) {
    std::error_code ec;
    // create_directories also makes missing parents, but returns false for a folder that is
    // already there, hence the is_directory test first.
    if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec)) {
        error = folder + ": cannot create folder: " + ec.message();
        return false;
    }
    return true;
}

} // namespace velorin::tools
