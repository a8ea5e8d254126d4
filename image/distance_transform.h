// SPDX-License-Identifier: MIT
// Exact Euclidean distances to the nearest marked pixel, in time linear in the pixels
// (Meijster, Roerdink and Hesselink 2000: a pass down the columns, then the lower envelope of
// parabolas along each row), so a wide band costs what a narrow one does.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

namespace velorin::image {

inline constexpr std::int64_t kNoSource = std::numeric_limits<std::int64_t>::max();

// For each of width x height pixels (packed rows) the squared distance to the nearest pixel
// whose source byte is non-zero, kNoSource when there is none.
std::vector<std::int64_t> SquaredDistances(std::span<const std::uint8_t> source, int width,
                                           int height);

// The same distances handed out a row at a time, top to bottom, so a caller that only reads
// them holds one row instead of the whole plane; the row is reused for the next one.
using DistanceRowFn = std::function<void(int y, std::span<const std::int64_t> row)>;
void ForEachDistanceRow(std::span<const std::uint8_t> source, int width, int height,
                        const DistanceRowFn& onRow);

} // namespace velorin::image
