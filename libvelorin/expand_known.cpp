// SPDX-License-Identifier: MIT
#include "libvelorin/expand_known.h"

#include "libvelorin/parallel.h"
#include "libvelorin/plane.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace velorin::lib {
namespace {

// Pixels per thread: a pixel's scan of the disk costs several times a plain pass's pixel
// (kCellsPerThread), so smaller regions already take more threads.
constexpr std::size_t kExpandPixelsPerThread = 2048;

// The offsets within `radius` but the pixel itself, row by row: bit j of a row stands for
// dx = j - radius. Each offset's rank is its place in the scan's order, nearest first, equal
// distances in a fixed order (rows, then columns, ascending).
class Disk {
public:
    explicit Disk(int radius) : m_Radius(radius), m_Span(2 * radius + 1) {
        std::vector<std::pair<int, int>> offsets;
        for (int dy = -radius; dy <= radius; ++dy) {
            for (int dx = -radius; dx <= radius; ++dx) {
                if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= radius * radius) {
                    offsets.emplace_back(dx, dy);
                }
            }
        }
        std::stable_sort(offsets.begin(), offsets.end(), [](auto a, auto b) {
            return a.first * a.first + a.second * a.second <
                   b.first * b.first + b.second * b.second;
        });
        const auto span = static_cast<std::size_t>(m_Span);
        m_Rows.assign(span, 0);
        m_Rank.assign(span * span, 0);
        for (std::size_t rank = 0; rank < offsets.size(); ++rank) {
            const auto [dx, dy] = offsets[rank];
            const int row = dy + radius;
            const int column = dx + radius;
            m_Rows[static_cast<std::size_t>(row)] |= std::uint64_t{1} << column;
            m_Rank[static_cast<std::size_t>(row) * span + static_cast<std::size_t>(column)] =
                static_cast<int>(rank);
        }
    }

    // Columns of the disk in row dy.
    std::uint64_t Row(int dy) const {
        const int row = dy + m_Radius;
        return m_Rows[static_cast<std::size_t>(row)];
    }

    // The least rank in row dy: that of its middle column.
    int MinRank(int dy) const { return Rank(dy, m_Radius); }

    int Rank(int dy, int column) const {
        const int at = (dy + m_Radius) * m_Span + column;
        return m_Rank[static_cast<std::size_t>(at)];
    }

private:
    int m_Radius;
    int m_Span;
    std::vector<std::uint64_t> m_Rows;
    std::vector<int> m_Rank;
};

// The scan for the unknown pixels of `labels` that have known pixels within `radius` (in
// the picture, the region's surroundings included): `Word` holds a row of the disk's columns.
template <class Word>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the entry point's order, then the team
void Expand(const Input& input, Region region, int radius, int threshold, int team,
            Plane<Label>& labels) {
    const Disk disk(radius);
    const int w = region.width;
    const int h = region.height;
    // The picture's rows the scan reads: the region's and up to `radius` more on each side.
    // For each of them and each region column: which of the 2 radius + 1 columns around it
    // hold known pixels (bit j for dx = j - radius).
    const int top = std::max(0, region.y0 - radius);
    const int bottom = std::min(input.height, region.y0 + h + radius);
    const auto width = static_cast<std::size_t>(w);
    UninitialisedVector<Word> cells(width * static_cast<std::size_t>(bottom - top));
    // A view, whose pointer the stores cannot change, so that the loops below vectorise.
    const std::span<Word> around = cells;
    const auto reach = static_cast<unsigned>(2 * radius);
#pragma omp parallel for schedule(static) num_threads(team)
    for (int y = top; y < bottom; ++y) {
        const auto trimap = input.trimap.subspan(static_cast<std::size_t>(y * input.trimapStride),
                                                 static_cast<std::size_t>(input.width));
        const auto known = [&](int x) -> Word {
            if (x < 0 || x >= input.width) {
                return 0;
            }
            const std::uint8_t v = trimap[static_cast<std::size_t>(x)];
            return v == 0 || v == 255 ? 1 : 0;
        };
        const auto row = around.subspan(static_cast<std::size_t>(y - top) * width, width);
        Word bits = 0;
        for (unsigned j = 0; j < reach; ++j) {
            bits = static_cast<Word>(bits | known(region.x0 - radius + static_cast<int>(j)) << j);
        }
        for (std::size_t rx = 0; rx < width; ++rx) {
            bits =
                static_cast<Word>(bits | known(region.x0 + static_cast<int>(rx) + radius) << reach);
            row[rx] = bits;
            bits = static_cast<Word>(bits >> 1);
        }
    }
    const int limit = threshold * threshold;
    // Each thread's row of the known pixels in the square around each pixel.
    std::vector<std::vector<Word>> squares(static_cast<std::size_t>(team),
                                           std::vector<Word>(width));
#pragma omp parallel num_threads(team)
    {
        const std::span<Word> square = squares[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 8)
        for (int ry = 0; ry < h; ++ry) {
            const int y = region.y0 + ry;
            const int first = std::max(top, y - radius);
            const int last = std::min(bottom - 1, y + radius);
            std::fill(square.begin(), square.end(), Word{0});
            for (int q = first; q <= last; ++q) {
                const auto row = around.subspan(static_cast<std::size_t>(q - top) * width, width);
                for (std::size_t rx = 0; rx < width; ++rx) {
                    square[rx] = static_cast<Word>(square[rx] | row[rx]);
                }
            }
            for (int rx = 0; rx < w; ++rx) {
                if (square[static_cast<std::size_t>(rx)] == 0 || labels(rx, ry) != kUnknown) {
                    continue;
                }
                // The known pixel of least rank whose colour is close enough: the first that
                // a scan nearest first would meet.
                const int x = region.x0 + rx;
                const auto at =
                    static_cast<std::size_t>(y * input.stride + 3 * static_cast<std::ptrdiff_t>(x));
                int best = std::numeric_limits<int>::max();
                std::uint8_t side = 0;
                // Rows nearest first (dy = 0, -1, 1, -2, ...), until a row's nearest offset
                // ranks after the best found.
                for (int step = 0; step <= 2 * radius; ++step) {
                    const int dy = (step & 1) != 0 ? -(step + 1) / 2 : step / 2;
                    const int q = y + dy;
                    if (disk.MinRank(dy) >= best) {
                        break;
                    }
                    if (q < first || q > last) {
                        continue;
                    }
                    std::uint64_t bits = around[static_cast<std::size_t>(q - top) * width +
                                                static_cast<std::size_t>(rx)] &
                                         disk.Row(dy);
                    for (; bits != 0; bits &= bits - 1) {
                        const int column = std::countr_zero(bits);
                        const int rank = disk.Rank(dy, column);
                        if (rank >= best) {
                            continue;
                        }
                        const int qx = x + column - radius;
                        const auto other = static_cast<std::size_t>(
                            q * input.stride + 3 * static_cast<std::ptrdiff_t>(qx));
                        int distance = 0;
                        for (std::size_t k = 0; k < 3; ++k) {
                            const int d = input.pixels[at + k] - input.pixels[other + k];
                            distance += d * d;
                        }
                        if (distance < limit) {
                            best = rank;
                            side =
                                input.trimap[static_cast<std::size_t>(q * input.trimapStride + qx)];
                        }
                    }
                }
                if (best != std::numeric_limits<int>::max()) {
                    labels(rx, ry) = side == 0 ? kBackground : kForeground;
                }
            }
        }
    }
}

} // namespace

Plane<Label> ExpandKnown(const Input& input, Region region, int radius, int threshold) {
    static_assert(2 * VELORIN_EXPANSION_RADIUS_MAX + 1 <= 64, "a row of the disk in 64 bits");
    const int w = region.width;
    const int h = region.height;
    // Every cell written once, the border as background, by the threads.
    Plane<Label> labels;
    labels.Allocate(w, h);
    const int team =
        Team(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), kExpandPixelsPerThread);
#pragma omp parallel for schedule(static) num_threads(team)
    for (int ry = -kPad; ry < h + kPad; ++ry) {
        const auto row = labels.Cells().subspan(static_cast<std::size_t>(labels.Index(-kPad, ry)),
                                                static_cast<std::size_t>(labels.Stride()));
        std::fill(row.begin(), row.end(), kBackground);
        if (ry < 0 || ry >= h) {
            continue;
        }
        for (int rx = 0; rx < w; ++rx) {
            labels(rx, ry) = input.TrimapLabel(region.x0 + rx, region.y0 + ry);
        }
    }
    if (radius <= 0 || threshold <= 0) {
        return labels;
    }
    // The narrowest word that holds a row of the disk: less memory to fill and read.
    if (2 * radius + 1 <= 16) {
        Expand<std::uint16_t>(input, region, radius, threshold, team, labels);
    } else if (2 * radius + 1 <= 32) {
        Expand<std::uint32_t>(input, region, radius, threshold, team, labels);
    } else {
        Expand<std::uint64_t>(input, region, radius, threshold, team, labels);
    }
    return labels;
}

} // namespace velorin::lib
