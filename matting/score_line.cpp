// SPDX-License-Identifier: MIT
#include "matting/score_line.h"

#include <new>
#include <vector>

namespace velorin::matting {

namespace {

// Drops the padding at the end of each row. With stride 8, width 5 and height 2 it takes bytes 0
// to 4 and 8 to 12, so bytes must hold at least 13.
std::vector<std::uint8_t> Packed(std::span<const std::uint8_t> bytes, int stride, int width,
                                 int height) {
    std::vector<std::uint8_t> packed;
    packed.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const auto row =
            bytes.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                          static_cast<std::size_t>(width));
        packed.insert(packed.end(), row.begin(), row.end());
    }
    return packed;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the matte, then the trimap it came from
std::string ScoreLine(std::span<const std::uint8_t> matte, std::span<const std::uint8_t> trimap,
                      int stride, const GreyPlane& truth) {
    // Covers the packed copies, the scoring and the text alike, so a shortage in any of them gives
    // "".
    try {
        const int width = truth.width;
        const int height = truth.height;
        const std::vector<std::uint8_t> alpha = Packed(matte, stride, width, height);
        GreyPlane a{width, height, {}};
        a.values.reserve(alpha.size());
        for (const std::uint8_t v : alpha) {
            // Brings bytes to truth's 0 to 1 scale: 51 becomes 0.2 and 255 exactly 1.
            a.values.push_back(v / 255.0);
        }
        // The trimap stays in bytes, since IsUnknown compares with 0 and 255.
        return ErrorsText(ScoreMatte(a, truth, Packed(trimap, stride, width, height)));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace velorin::matting
