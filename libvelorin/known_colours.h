// SPDX-License-Identifier: MIT
// A second alpha prior from all known colours of the region: an unknown pixel whose colour is
// much nearer to a known colour of one side than to any of the other is most likely of that
// side. Rays only reach known pixels nearby, and far from them (painted strokes leave most of
// a picture unknown) their pairs say little; this prior needs no nearby known pixel.
#pragma once

#include "libvelorin/matte.h"
#include "libvelorin/plane.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velorin::lib {

class KnownColours {
public:
    // The region is averaged over square cells, about kCells of them whatever the picture's
    // size, so that the result and the cost do not depend on the scale. Each cell that holds
    // unknown pixels keeps, as candidates, the mean colours of the known cells of each side
    // nearest to its own mean colour and position.
    KnownColours(const Input& input, Region region, const Plane<Label>& labels);

    struct Vote {
        float alpha;
        float confidence;
    };

    // The votes of the unknown pixels of region row `ry` (labels and blue, green, red planes'
    // rows given): alpha 1 or 0 by the side holding the cell's candidate nearest in colour, and
    // the confidence in it (0 where a side has no candidate). Other pixels' votes are left as
    // they are.
    void ClassifyRow(int ry, std::span<const Label> labels,
                     const std::array<std::span<const float>, 3>& colour,
                     std::span<Vote> votes) const;

    static constexpr int kCells = 8192;
    static constexpr int kCandidates = 8; // per side and cell

    // One side's candidates of a cell, channel by channel so the distances are taken side by
    // side; slots past the count hold infinity, which never is the nearest.
    struct Candidates {
        std::array<std::array<float, kCandidates>, 3> colour;
    };

private:
    std::size_t CellIndex(int column, int row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(m_Columns) +
               static_cast<std::size_t>(column);
    }

    int m_Cell = 1; // pixels across a cell
    int m_Columns = 0;

    // Per cell: the foreground's candidates, then the background's.
    UninitialisedVector<Candidates> m_Candidates;
    std::vector<std::array<std::uint8_t, 2>> m_Counts; // per cell: foreground, background
};

} // namespace velorin::lib
