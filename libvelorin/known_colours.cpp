// SPDX-License-Identifier: MIT
#include "libvelorin/known_colours.h"

#include "libvelorin/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <nanoflann.hpp>

namespace velorin::lib {
namespace {

// Position against colour in the search (colours in [0, 1]): crossing the region's longer side
// counts as much as a full swing of one colour channel, so candidates come from the same part
// of the picture where it has them.
constexpr float kPositionWeight = 1.0f;
// Confidence falls with the squared colour distance to the nearer side (about 11 8-bit units
// give 1/e), and steeply as the farther side draws near: (1 - near / far)^16, 1 % when the
// squared distances are 1 : 4. Colours between the sides (mixtures, translucent parts) are
// left to the rays and the Laplacian.
constexpr float kNearScale = 1.0f / 0.002f;
constexpr int kDecisiveness = 16;

constexpr std::size_t kFeatures = 5; // blue, green, red, x, y

// Known cells of one side, as nanoflann's dataset.
struct Cloud {
    std::vector<std::array<float, kFeatures>> points;

    // NOLINTBEGIN(readability-identifier-naming): the names nanoflann calls
    std::size_t kdtree_get_point_count() const { return points.size(); }

    float kdtree_get_pt(std::size_t i, std::size_t d) const { return points[i][d]; }

    template <class Box> bool kdtree_get_bbox(Box& /*box*/) const { return false; }

    // NOLINTEND(readability-identifier-naming)
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud>, Cloud,
                                                 kFeatures, std::uint32_t>;

float Square(float v) {
    return v * v;
}

// Colour sums and pixel count of one class within a cell.
struct Sum {
    float colour[3];
    float count;
};

} // namespace

KnownColours::KnownColours(const Input& input, Region region, const Plane<Label>& labels) {
    const int w = region.width;
    const int h = region.height;
    const double perCell = static_cast<double>(w) * static_cast<double>(h) / kCells;
    m_Cell = std::max(1, static_cast<int>(std::ceil(std::sqrt(perCell))));
    m_Columns = (w + m_Cell - 1) / m_Cell;
    const int rows = (h + m_Cell - 1) / m_Cell;
    const auto cells = static_cast<std::size_t>(m_Columns) * static_cast<std::size_t>(rows);
    // Foreground, background and unknown pixels of each cell; a row of cells per thread step,
    // so every sum is added in raster order.
    std::array<std::vector<Sum>, 3> sums;
    for (auto& s : sums) {
        s.assign(cells, Sum{{0.0f, 0.0f, 0.0f}, 0.0f});
    }
#pragma omp parallel for schedule(static)                                                          \
    num_threads(Team(static_cast <std::size_t>(w) * static_cast <std::size_t>(h)))
    for (int cy = 0; cy < rows; ++cy) {
        for (int y = cy * m_Cell; y < std::min(h, (cy + 1) * m_Cell); ++y) {
            for (int x = 0; x < w; ++x) {
                float c[3];
                input.Colour(region.x0 + x, region.y0 + y, c);
                const Label l = labels(x, y);
                const std::size_t kind = l == kForeground ? 0 : (l == kBackground ? 1 : 2);
                Sum& s = sums[kind][CellIndex(x / m_Cell, cy)];
                for (std::size_t k = 0; k < 3; ++k) {
                    s.colour[k] += c[k];
                }
                s.count += 1.0f;
            }
        }
    }
    const float scale = kPositionWeight / static_cast<float>(std::max(w, h));
    const auto feature = [&](const Sum& s, std::size_t cell) {
        const std::size_t columns = static_cast<std::size_t>(m_Columns);
        const std::size_t column = cell % columns;
        const std::size_t row = cell / columns;
        const float px = (static_cast<float>(column) + 0.5f) * static_cast<float>(m_Cell);
        const float py = (static_cast<float>(row) + 0.5f) * static_cast<float>(m_Cell);
        return std::array<float, kFeatures>{s.colour[0] / s.count, s.colour[1] / s.count,
                                            s.colour[2] / s.count, px * scale, py * scale};
    };
    std::array<Cloud, 2> clouds; // foreground, background
    for (std::size_t side = 0; side < 2; ++side) {
        for (std::size_t cell = 0; cell < cells; ++cell) {
            if (sums[side][cell].count > 0.0f) {
                clouds[side].points.push_back(feature(sums[side][cell], cell));
            }
        }
    }
    Candidates none{};
    for (auto& channel : none.colour) {
        channel.fill(std::numeric_limits<float>::infinity());
    }
    m_Candidates.assign(cells * 2, none);
    m_Counts.assign(cells, {0, 0});
    if (clouds[0].points.empty() || clouds[1].points.empty()) {
        return;
    }
    // Built on one thread, the same tree every time; the searches then run in parallel, each
    // writing its own cell.
    const std::array<Tree, 2> trees = {
        Tree(kFeatures, clouds[0], nanoflann::KDTreeSingleIndexAdaptorParams(16)),
        Tree(kFeatures, clouds[1], nanoflann::KDTreeSingleIndexAdaptorParams(16))};
#pragma omp parallel for schedule(dynamic, 4) num_threads(Team(cells, 512))
    for (int cy = 0; cy < rows; ++cy) {
        std::array<std::uint32_t, kCandidates> found{};
        std::array<float, kCandidates> distance{};
        for (int cx = 0; cx < m_Columns; ++cx) {
            const std::size_t cell = CellIndex(cx, cy);
            if (sums[2][cell].count == 0.0f) {
                continue;
            }
            const std::array<float, kFeatures> query = feature(sums[2][cell], cell);
            for (std::size_t side = 0; side < 2; ++side) {
                const std::size_t n =
                    trees[side].knnSearch(query.data(), kCandidates, found.data(), distance.data());
                m_Counts[cell][side] = static_cast<std::uint8_t>(n);
                Candidates& out = m_Candidates[2 * cell + side];
                for (std::size_t i = 0; i < n; ++i) {
                    const auto& p = clouds[side].points[found[i]];
                    for (std::size_t k = 0; k < 3; ++k) {
                        out.colour[k][i] = p[k];
                    }
                }
            }
        }
    }
}

KnownColours::Vote KnownColours::Classify(int rx, int ry, const float (&c)[3]) const {
    const std::size_t cell = CellIndex(rx / m_Cell, ry / m_Cell);
    std::array<float, 2> nearest{};
    for (std::size_t side = 0; side < 2; ++side) {
        const std::size_t n = m_Counts[cell][side];
        if (n == 0) {
            return {0.5f, 0.0f};
        }
        // Every slot's squared distance, then their least (the same whatever the order).
        static_assert((kCandidates & (kCandidates - 1)) == 0, "halved down to one");
        const Candidates& k = m_Candidates[2 * cell + side];
        std::array<float, kCandidates> d{};
        for (std::size_t i = 0; i < kCandidates; ++i) {
            d[i] = Square(c[0] - k.colour[0][i]) + Square(c[1] - k.colour[1][i]) +
                   Square(c[2] - k.colour[2][i]);
        }
        for (std::size_t half = kCandidates / 2; half > 0; half /= 2) {
            for (std::size_t i = 0; i < half; ++i) {
                d[i] = std::min(d[i], d[i + half]);
            }
        }
        nearest[side] = d[0];
    }
    const float near = std::min(nearest[0], nearest[1]);
    const float far = std::max(nearest[0], nearest[1]);
    const float apart = far > 0.0f ? 1.0f - near / far : 0.0f;
    return {nearest[0] <= nearest[1] ? 1.0f : 0.0f,
            std::exp(-near * kNearScale) * std::pow(apart, static_cast<float>(kDecisiveness))};
}

} // namespace velorin::lib
