// SPDX-License-Identifier: MIT
#include "libvelorin/net/backbone.h"

#include <cmath>

namespace velorin::net {

namespace F = torch::nn::functional;
using torch::indexing::Slice;

namespace {

// A norm over the channels of (batch, channels, height, width).
torch::Tensor ChannelNorm(const LayerNorm& norm, const torch::Tensor& x) {
    // The norm is applied with the channels last; they then return to second place, where the
    // convolutions need them.
    return norm(x.permute({0, 2, 3, 1})).permute({0, 3, 1, 2});
}

// (batch, height, width, channels) -> (batch * windows, window, window, channels), the grid
// padded with zeros at the bottom and right to whole windows.
torch::Tensor Partition(const torch::Tensor& x, std::int64_t window) {
    const std::int64_t b = x.size(0);
    // The outer remainder turns a full window of padding into none: with window 14, a height of 64
    // gets 6 rows and a height of 70 gets 0.
    const std::int64_t padH = (window - x.size(1) % window) % window;
    const std::int64_t padW = (window - x.size(2) % window) % window;
    const torch::Tensor padded =
        padH + padW > 0 ? F::pad(x, F::PadFuncOptions({0, 0, 0, padW, 0, padH})) : x;
    const std::int64_t h = padded.size(1) / window;
    const std::int64_t w = padded.size(2) / window;
    // Swapping the middle axes puts both window indices ahead of the positions inside a window, so
    // the reshape can merge them with the batch. A 64 x 64 grid padded to 70 x 70 gives 25 windows
    // of 14 x 14 per image.
    return padded.view({b, h, window, w, window, x.size(3)})
        .permute({0, 1, 3, 2, 4, 5})
        .reshape({-1, window, window, x.size(3)});
}

// The inverse of Partition for a grid of height x width tokens.
torch::Tensor Unpartition(const torch::Tensor& windows, std::int64_t window, std::int64_t batch,
                          std::int64_t height, std::int64_t width) {
    // Rounding up gives the window count that Partition reached by padding: (64 + 13) / 14 = 5.
    const std::int64_t h = (height + window - 1) / window;
    const std::int64_t w = (width + window - 1) / window;
    // The permutation swaps axes 2 and 3 and so undoes itself. The final slices cut off the
    // padding rows and columns.
    return windows.view({batch, h, w, window, window, -1})
        .permute({0, 1, 3, 2, 4, 5})
        .reshape({batch, h * window, w * window, -1})
        .index({Slice(), Slice(0, height), Slice(0, width)});
}

} // namespace

void Backbone::Load(WeightReader& r, const ModelConfig& c) {
    const std::int64_t dim = c.hiddenSize;
    m_Patch = c.patchSize;
    const std::string e = "backbone.embeddings.";
    m_PatchWeight = r.Take(e + "projection.weight", {dim, c.channels, c.patchSize, c.patchSize});
    m_PatchBias = r.Take(e + "projection.bias", {dim});
    if (c.absolutePositions) {
        // The trained grid is square and has one extra row in front: an image of 224 with patches
        // of 16 gives 14 * 14 + 1 = 197 rows.
        const std::int64_t side = c.pretrainImageSize / c.patchSize;
        m_Positions = r.Take(e + "position_embeddings", {1, side * side + 1, dim});
    }
    m_Blocks.resize(static_cast<std::size_t>(c.layers));
    for (int i = 0; i < c.layers; ++i) {
        Block& b = m_Blocks[static_cast<std::size_t>(i)];
        const std::string n = "backbone.encoder.layer." + std::to_string(i) + ".";
        // The zero stored here for a global block selects the branch in Forward, and below it
        // selects the grid side its relative tables are loaded for.
        b.window = c.Windowed(i) ? c.windowSize : 0;
        b.residual = c.Residual(i);
        b.norm1.Load(r, n + "norm1", dim, c.layerNormEps);
        b.attention.Load(r, n + "attention", dim, c.heads, c.qkvBias, c.relativePositions,
                         b.window > 0 ? b.window : c.imageSize / c.patchSize);
        b.norm2.Load(r, n + "norm2", dim, c.layerNormEps);
        b.fc1.Load(r, n + "mlp.fc1", dim, c.mlpHidden);
        b.fc2.Load(r, n + "mlp.fc2", c.mlpHidden, dim);
        if (b.residual) {
            const std::int64_t mid = dim / 2;
            Bottleneck& k = b.bottleneck;
            k.conv1 = r.Take(n + "residual.conv1.weight", {mid, dim, 1, 1});
            k.conv2 = r.Take(n + "residual.conv2.weight", {mid, mid, 3, 3});
            k.conv3 = r.Take(n + "residual.conv3.weight", {dim, mid, 1, 1});
            k.norms[0].Load(r, n + "residual.norm1", mid, 1e-6);
            k.norms[1].Load(r, n + "residual.norm2", mid, 1e-6);
            k.norms[2].Load(r, n + "residual.norm3", dim, 1e-6);
        }
    }
}

torch::Tensor Backbone::Bottleneck::Forward(const torch::Tensor& x) const {
    torch::Tensor out = torch::gelu(ChannelNorm(norms[0], torch::conv2d(x, conv1)));
    // Padding of 1 at stride 1 keeps the grid size through the 3 x 3 kernel, which the sum with x
    // below depends on.
    out = torch::gelu(ChannelNorm(norms[1], torch::conv2d(out, conv2, {}, 1, 1)));
    out = ChannelNorm(norms[2], torch::conv2d(out, conv3));
    return x + out;
}

torch::Tensor Backbone::Forward(const torch::Tensor& pixels, std::int64_t scoreBytes) const {
    // (1, height, width, hidden) throughout the blocks.
    torch::Tensor x =
        torch::conv2d(pixels, m_PatchWeight, m_PatchBias, m_Patch).permute({0, 2, 3, 1});
    const std::int64_t height = x.size(1);
    const std::int64_t width = x.size(2);
    if (m_Positions.defined()) {
        // The class token's row is skipped because x holds patch tokens only.
        const torch::Tensor trained = m_Positions.index({Slice(), Slice(1)});
        // The side is recovered from the row count, 196 giving 14; rounding keeps a root slightly
        // below the whole number from being cut down to 13.
        const auto side = static_cast<std::int64_t>(std::lround(std::sqrt(trained.size(1))));
        torch::Tensor positions = trained.reshape({1, side, side, -1});
        if (side != height || side != width) {
            // Another picture size means another grid, so the trained positions are resized to it,
            // with the channels moved second for the interpolation and back last for the sum.
            positions = F::interpolate(positions.permute({0, 3, 1, 2}),
                                       F::InterpolateFuncOptions()
                                           .size(std::vector<std::int64_t>{height, width})
                                           .mode(torch::kBicubic)
                                           .align_corners(false))
                            .permute({0, 2, 3, 1});
        }
        x = x + positions;
    }
    for (const Block& b : m_Blocks) {
        // The shortcut is taken before the norm, so the attention's output is added to the
        // unnormalised tokens.
        const torch::Tensor shortcut = x;
        torch::Tensor h = b.norm1(x);
        if (b.window > 0) {
            // The windows travel in the batch dimension, so tokens attend only within their own
            // window. They also count in the batch from which Attention::Forward works out its
            // bands. Unpartition needs the original height and width, as the padded grid no longer
            // tells them.
            h = Unpartition(b.attention.Forward(Partition(h, b.window), scoreBytes), b.window,
                            x.size(0), height, width);
        } else {
            h = b.attention.Forward(h, scoreBytes);
        }
        x = shortcut + h;
        // The MLP follows the same pattern as the attention: its input is normalised, the sum is
        // not.
        x = x + b.fc2(torch::gelu(b.fc1(b.norm2(x))));
        if (b.residual) {
            x = b.bottleneck.Forward(x.permute({0, 3, 1, 2})).permute({0, 2, 3, 1});
        }
    }
    // permute only changes the strides; contiguous() then lays the values out in memory in the
    // returned order.
    return x.permute({0, 3, 1, 2}).contiguous();
}

} // namespace velorin::net
