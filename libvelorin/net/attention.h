// SPDX-License-Identifier: MIT
// Multi-head self-attention over a grid of tokens with decomposed relative position terms (one
// along rows, one along columns), as the backbone's blocks use it.
#pragma once

#include "libvelorin/net/weights.h"

#include <cstdint>
#include <string>

namespace velorin::net {

class Attention {
public:
    // inputSize: the grid side the relative position tables are for (the window, or the
    // training size in patches for a global block).
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): sizes of the layer
    void Load(WeightReader& r, const std::string& name, std::int64_t dim, int heads, bool qkvBias,
              bool relative, int inputSize);

    // x: (batch, height, width, dim) -> the same shape. The scores are taken a band of query
    // rows at a time, at most about scoreBytes of them at once, so that a global block at
    // 64 x 64 tokens never holds its full 4096 x 4096 map per head; the result is the same.
    torch::Tensor Forward(const torch::Tensor& x, std::int64_t scoreBytes) const;

private:
    Linear m_Qkv;
    Linear m_Proj;
    torch::Tensor m_RelH; // (2 * inputSize - 1, head size)
    torch::Tensor m_RelW;
    int m_Heads = 1;
    bool m_Relative = false;
};

// The table of relative position terms for a side of `size` tokens: (size, size, head size),
// entry [i][j] for query i and key j, the trained table linearly resized to 2 * size - 1 rows
// first where it has another length.
torch::Tensor RelativePositions(std::int64_t size, const torch::Tensor& table);

} // namespace velorin::net
