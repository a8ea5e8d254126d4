// SPDX-License-Identifier: MIT
#include "libvelorin/known_colours.h"

#include "libvelorin/dispatch.h"
#include "libvelorin/known_search.h"
#include "libvelorin/parallel.h"
#include "libvelorin/squarings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <omp.h>
#include <span>

namespace velorin::lib {
namespace {

using known::Cloud;
using known::kFeatures;
using known::LeafSearch;
using known::Metric;
using known::Nearest;
using known::Tree;

constexpr float kPositionWeight = KnownColourSettings::kPositionWeight;
constexpr float kNearScale = KnownColourSettings::kNearScale;
constexpr int kDecisiveSquarings = KnownColourSettings::kDecisiveSquarings;
// Cells per thread of the searches: each cell's two k-nearest searches cost as much as
// thousands of plain pixels.
constexpr std::size_t kSearchCellsPerThread = 512;

// Wide, in 8-lane registers: the same operations, the same bits.
struct Find {
    template <bool kWide>
    VELORIN_KERNEL_RUN void Run(const LeafSearch& search, const std::array<float, kFeatures>& query,
                                Nearest& result, std::span<LeafSearch::Pending> pending) {
        search.Find(query, result, pending);
    }
};

// Colour sums and pixel count of one class within a cell.
struct Sum {
    float colour[3];
    float count;
};

// A region row's pixels first..last - 1, within one cell, with what the votes read and write.
struct CellPixels {
    std::size_t first;
    std::size_t last;
    std::span<const Label> labels;
    const std::array<std::span<const float>, 3>& colour;
    std::span<KnownColours::Vote> votes;
};

// Squared colour distance from c to the nearest of one side's candidates.
__attribute__((always_inline)) inline float Least(const KnownColours::Candidates& k,
                                                  const float (&c)[3]) {
    constexpr std::size_t kCount = KnownColours::kCandidates;
    // Every slot's squared distance, then their least (the same whatever the order).
    static_assert((kCount & (kCount - 1)) == 0, "halved down to one");
    std::array<float, kCount> d{};
    for (std::size_t i = 0; i < kCount; ++i) {
        d[i] = Square(c[0] - k.colour[0][i]) + Square(c[1] - k.colour[1][i]) +
               Square(c[2] - k.colour[2][i]);
    }
    for (std::size_t half = kCount / 2; half > 0; half /= 2) {
        for (std::size_t i = 0; i < half; ++i) {
            d[i] = std::min(d[i], d[i + half]);
        }
    }
    return d[0];
}

// For each unknown pixel of a cell where both sides have candidates (foreground's, then
// background's), the squared distances to the nearest of each side in place of its vote. No
// calls, so the candidates stay in registers across the cell.
__attribute__((always_inline)) inline void
NearestCell(std::span<const KnownColours::Candidates, 2> sides, const CellPixels& p) {
    // Copies, which the votes' stores cannot alias.
    const KnownColours::Candidates fg = sides[0];
    const KnownColours::Candidates bg = sides[1];
    for (std::size_t x = p.first; x < p.last; ++x) {
        if (p.labels[x] == kUnknown) {
            const float c[3] = {p.colour[0][x], p.colour[1][x], p.colour[2][x]};
            p.votes[x] = {Least(fg, c), Least(bg, c)};
        }
    }
}

// Wide, in 8-lane registers: the same operations, the same bits.
struct NearestCells {
    template <bool kWide>
    VELORIN_KERNEL_RUN void Run(std::span<const KnownColours::Candidates, 2> sides,
                                const CellPixels& p) {
        NearestCell(sides, p);
    }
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
            // Cell by cell, each class's sums held in registers across the cell's pixels.
            // Every pixel adds to all three, 0 to the others': a sum, never -0, is unchanged
            // by that, so each still adds its own pixels alone, in raster order.
            for (int cx = 0, x0 = 0; x0 < w; ++cx, x0 += m_Cell) {
                const std::size_t cell = CellIndex(cx, cy);
                std::array<Sum, 3> held = {sums[0][cell], sums[1][cell], sums[2][cell]};
                for (int x = x0; x < std::min(w, x0 + m_Cell); ++x) {
                    float c[3];
                    input.Colour(region.x0 + x, region.y0 + y, c);
                    const Label l = labels(x, y);
                    const std::array<bool, 3> of = {l == kForeground, l == kBackground,
                                                    l == kUnknown};
                    for (std::size_t kind = 0; kind < 3; ++kind) {
                        for (std::size_t k = 0; k < 3; ++k) {
                            held[kind].colour[k] += of[kind] ? c[k] : 0.0f;
                        }
                        held[kind].count += of[kind] ? 1.0f : 0.0f;
                    }
                }
                for (std::size_t kind = 0; kind < 3; ++kind) {
                    sums[kind][cell] = held[kind];
                }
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
    // Only the cells that hold unknown pixels are read, and the searches write all of theirs.
    m_Candidates.resize(cells * 2);
    m_Counts.assign(cells, {0, 0});
    if (clouds[0].points.empty() || clouds[1].points.empty()) {
        return;
    }
    // Built on one thread, the same tree every time; the searches then run in parallel, each
    // writing its own cell.
    const std::array<Tree, 2> trees = {
        Tree(kFeatures, clouds[0],
             nanoflann::KDTreeSingleIndexAdaptorParams(KnownColourSettings::kLeafSize)),
        Tree(kFeatures, clouds[1],
             nanoflann::KDTreeSingleIndexAdaptorParams(KnownColourSettings::kLeafSize))};
    const std::array<LeafSearch, 2> searches = {LeafSearch(trees[0], clouds[0]),
                                                LeafSearch(trees[1], clouds[1])};
    const int team = Team(cells, kSearchCellsPerThread);
    // Each thread's pending branches.
    std::vector<std::vector<LeafSearch::Pending>> pending(
        static_cast<std::size_t>(team),
        std::vector<LeafSearch::Pending>(std::max(searches[0].Depth(), searches[1].Depth())));
    const bool wide = UseAvx2();
#pragma omp parallel for schedule(dynamic, 4) num_threads(team)
    for (int cy = 0; cy < rows; ++cy) {
        const std::span<LeafSearch::Pending> held =
            pending[static_cast<std::size_t>(omp_get_thread_num())];
        // Per side, the neighbours of the row's last searched cell, once it found k of them.
        std::array<std::array<std::uint32_t, kCandidates>, 2> previous{};
        std::array<bool, 2> seeded{false, false};
        for (int cx = 0; cx < m_Columns; ++cx) {
            const std::size_t cell = CellIndex(cx, cy);
            if (sums[2][cell].count == 0.0f) {
                continue;
            }
            const std::array<float, kFeatures> query = feature(sums[2][cell], cell);
            for (std::size_t side = 0; side < 2; ++side) {
                const Metric metric(clouds[side]);
                float bound = std::numeric_limits<float>::max();
                if (seeded[side]) {
                    float farthest = 0.0f;
                    for (const std::uint32_t i : previous[side]) {
                        farthest =
                            std::max(farthest, metric.evalMetric(query.data(), i, kFeatures));
                    }
                    // Just above, so that a neighbour exactly as far still counts.
                    bound = std::nextafter(farthest, std::numeric_limits<float>::infinity());
                }
                Nearest nearest(bound);
                Dispatch<Find>(wide, searches[side], query, nearest, held);
                const std::size_t n = nearest.size();
                m_Counts[cell][side] = static_cast<std::uint8_t>(n);
                seeded[side] = n == kCandidates;
                previous[side] = nearest.Found();
                Candidates& out = m_Candidates[2 * cell + side];
                for (std::size_t i = 0; i < kCandidates; ++i) {
                    for (std::size_t k = 0; k < 3; ++k) {
                        out.colour[k][i] = i < n ? clouds[side].points[nearest.Found()[i]][k]
                                                 : std::numeric_limits<float>::infinity();
                    }
                }
            }
        }
    }
}

void KnownColours::ClassifyRow(int ry, std::span<const Label> labels,
                               const std::array<std::span<const float>, 3>& colour,
                               std::span<Vote> votes) const {
    const std::size_t width = labels.size();
    const auto step = static_cast<std::size_t>(m_Cell);
    const std::size_t rowCells = CellIndex(0, ry / m_Cell);
    const bool wide = UseAvx2();
    // The row cell by cell, with no division per pixel.
    for (std::size_t cell = rowCells, x0 = 0; x0 < width; ++cell, x0 += step) {
        const CellPixels p{x0, std::min(width, x0 + step), labels, colour, votes};
        if (m_Counts[cell][0] == 0 || m_Counts[cell][1] == 0) {
            for (std::size_t x = p.first; x < p.last; ++x) {
                votes[x] = labels[x] == kUnknown ? Vote{0.5f, 0.0f} : votes[x];
            }
            continue;
        }
        const auto sides = std::span(m_Candidates).subspan(2 * cell).first<2>();
        Dispatch<NearestCells>(wide, sides, p);
        for (std::size_t x = p.first; x < p.last; ++x) {
            if (labels[x] == kUnknown) {
                // NearestCell left the squared distances to the sides in the vote's two fields.
                const float f = votes[x].alpha;
                const float b = votes[x].confidence;
                const float near = std::min(f, b);
                const float far = std::max(f, b);
                const float apart = far > 0.0f ? 1.0f - near / far : 0.0f;
                votes[x] = {f <= b ? 1.0f : 0.0f,
                            std::exp(-near * kNearScale) * SquaredTimes<kDecisiveSquarings>(apart)};
            }
        }
    }
}

} // namespace velorin::lib
