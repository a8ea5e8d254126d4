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

// The known colours' tuned numbers.
struct KnownColourSettings {
    // Cells the region is averaged over, about this many whatever the picture's size, so that
    // the result and the cost do not depend on the scale.
    static constexpr int kCells = 8192;
    // Candidates kept per side and cell: enough that the one nearest in colour is among them.
    static constexpr int kCandidates = 8;
    // Position against colour in the search (colours in [0, 1]): crossing the region's longer
    // side counts as much as a full swing of one colour channel, so candidates come from the
    // same part of the picture where it has them.
    static constexpr float kPositionWeight = 1.0f;
    // Per squared colour distance (colours in [0, 1]) to the nearer side: the confidence falls
    // as exp(-distance * kNearScale), 1/e at about 11 8-bit units.
    static constexpr float kNearScale = 1.0f / 0.002f;
    // The confidence falls steeply as the farther side draws near: (1 - near / far)^(2^this),
    // 1 % when the squared distances are 1 : 4. Colours between the sides (mixtures,
    // translucent parts) are left to the rays and the Laplacian.
    static constexpr int kDecisiveSquarings = 4;
    // Points per leaf of the k-d tree: its default, which the searches were timed with.
    static constexpr std::size_t kLeafSize = 16;
};

class KnownColours {
public:
    // The region is averaged over square cells (KnownColourSettings::kCells). Each cell that
    // holds unknown pixels keeps, as candidates, the mean colours of the known cells of each
    // side nearest to its own mean colour and position.
    KnownColours(const Input& input, Region region, const Plane<Label>& labels);

    // A pixel's vote; within ClassifyRow, before the vote is made, its two fields hold the
    // squared colour distances to the foreground's and the background's nearest candidate.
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

    static constexpr int kCells = KnownColourSettings::kCells;
    static constexpr int kCandidates = KnownColourSettings::kCandidates;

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
