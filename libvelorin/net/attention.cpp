// SPDX-License-Identifier: MIT
#include "libvelorin/net/attention.h"

#include <algorithm>
#include <cmath>

namespace velorin::net {

namespace F = torch::nn::functional;
using torch::indexing::Slice;

// Attention scores are computed for a band of query rows at a time, optionally shifted by relative
// position terms, and turned into weighted sums of the values. Load has to run before Forward,
// because it takes the weights and sets the head count and the flag that Forward branches on.
// Forward cuts one joint projection into queries, keys and values, gets from RelativePositions the
// tables for the grid it was given, and fills a single output tensor band by band before the last
// projection.
void Attention::Load(WeightReader& r, const std::string& name, std::int64_t dim, int heads,
                     bool qkvBias, bool relative, int inputSize) {
    m_Qkv.Load(r, name + ".qkv", dim, 3 * dim, qkvBias);
    m_Proj.Load(r, name + ".proj", dim, dim);
    m_Heads = heads;
    m_Relative = relative;
    if (relative) {
        // Offsets between two positions on a side of n run from -(n - 1) to n - 1, hence 2n - 1
        // rows: a side of 14 needs 27.
        const std::int64_t rows = 2 * std::int64_t{inputSize} - 1;
        m_RelH = r.Take(name + ".rel_pos_h", {rows, dim / heads});
        m_RelW = r.Take(name + ".rel_pos_w", {rows, dim / heads});
    }
}

torch::Tensor RelativePositions(std::int64_t size, const torch::Tensor& table) {
    const std::int64_t length = 2 * size - 1;
    torch::Tensor resized = table;
    if (table.size(0) != length) {
        // Interpolation works along the last dimension, so the table goes in as (1, head size,
        // rows) and is turned back afterwards.
        resized = F::interpolate(table.reshape({1, table.size(0), -1}).permute({0, 2, 1}),
                                 F::InterpolateFuncOptions()
                                     .size(std::vector<std::int64_t>{length})
                                     .mode(torch::kLinear)
                                     .align_corners(false))
                      .reshape({-1, length})
                      .permute({1, 0});
    }
    const torch::Tensor q = torch::arange(size).unsqueeze(1);
    const torch::Tensor k = torch::arange(size).unsqueeze(0);
    // The differences q - k broadcast to a size x size index, shifted so that it starts at 0: for
    // size 3, query 0 with key 2 reads row 0, and query 2 with key 0 reads row 4.
    return resized.index({q - k + (size - 1)});
}

torch::Tensor Attention::Forward(const torch::Tensor& x, std::int64_t scoreBytes) const {
    const std::int64_t batch = x.size(0);
    const std::int64_t height = x.size(1);
    const std::int64_t width = x.size(2);
    const std::int64_t tokens = height * width;
    const std::int64_t bh = batch * m_Heads;
    // (3, batch * heads, tokens, head size)
    const torch::Tensor qkv = m_Qkv(x)
                                  .reshape({batch, tokens, 3, m_Heads, -1})
                                  .permute({2, 0, 3, 1, 4})
                                  .reshape({3, bh, tokens, -1});
    const torch::Tensor q = qkv[0];
    const torch::Tensor k = qkv[1];
    const torch::Tensor v = qkv[2];
    const double scale = 1.0 / std::sqrt(static_cast<double>(q.size(2)));
    const torch::Tensor keysT = k.transpose(1, 2);
    // The relative terms of every query: along the rows (batch*heads, height, width, height)
    // and along the columns (..., width), from the unscaled queries.
    torch::Tensor relH;
    torch::Tensor relW;
    if (m_Relative) {
        const torch::Tensor rq = q.reshape({bh, height, width, -1});
        relH = torch::einsum("bhwc,hkc->bhwk", {rq, RelativePositions(height, m_RelH)});
        relW = torch::einsum("bhwc,wkc->bhwk", {rq, RelativePositions(width, m_RelW)});
    }
    const std::int64_t rowBytes = bh * width * tokens * std::int64_t{sizeof(float)};
    // At least one row is taken even if it exceeds the budget. With bh = 6 on a 64 x 64 grid a row
    // takes 6 * 64 * 4096 * 4 = 6291456 bytes, so 64 MiB allows bands of 10 rows, the last one
    // having 4.
    const std::int64_t band = std::clamp<std::int64_t>(scoreBytes / rowBytes, 1, height);
    // Left uninitialised, since the bands together write every query row.
    torch::Tensor out = torch::empty({bh, tokens, q.size(2)}, q.options());
    for (std::int64_t r0 = 0; r0 < height; r0 += band) {
        const std::int64_t r1 = std::min(height, r0 + band);
        const Slice queries(r0 * width, r1 * width);
        // A band still holds all keys of its queries, so the softmax over the last dimension is
        // unaffected by the split.
        torch::Tensor scores = torch::matmul(q.index({Slice(), queries}) * scale, keysT);
        if (m_Relative) {
            // The key axis is opened into rows and columns, so that relH spreads over the key
            // columns and relW over the key rows.
            scores = (scores.view({bh, r1 - r0, width, height, width}) +
                      relH.index({Slice(), Slice(r0, r1)}).unsqueeze(4) +
                      relW.index({Slice(), Slice(r0, r1)}).unsqueeze(3))
                         .view({bh, (r1 - r0) * width, tokens});
        }
        out.index_put_({Slice(), queries}, torch::matmul(scores.softmax(-1), v));
    }
    return m_Proj(out.view({batch, m_Heads, height, width, -1})
                      .permute({0, 2, 3, 1, 4})
                      .reshape({batch, height, width, -1}));
}

} // namespace velorin::net
