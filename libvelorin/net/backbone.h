// SPDX-License-Identifier: MIT
// The plain ViT backbone: a 16 x 16 patch embedding of RGB and trimap with absolute positions,
// then blocks of attention (windowed in most, global in a few) and MLP, some followed by a
// residual bottleneck of convolutions.
#pragma once

#include "libvelorin/net/attention.h"
#include "libvelorin/net/model_config.h"
#include "libvelorin/net/weights.h"

#include <vector>

namespace velorin::net {

class Backbone {
public:
    void Load(WeightReader& r, const ModelConfig& config);

    // pixels: (1, 4, H, W), H and W multiples of the patch size -> (1, hidden, H/16, W/16).
    torch::Tensor Forward(const torch::Tensor& pixels, std::int64_t scoreBytes) const;

private:
    // Conv 1x1, 3x3, 1x1 with channel norms and GELU between, added to its input.
    struct Bottleneck {
        torch::Tensor conv1;
        torch::Tensor conv2;
        torch::Tensor conv3;
        std::array<LayerNorm, 3> norms;
        torch::Tensor Forward(const torch::Tensor& x) const;
    };

    struct Block {
        LayerNorm norm1;
        Attention attention;
        LayerNorm norm2;
        Linear fc1;
        Linear fc2;
        int window = 0; // 0: global attention
        bool residual = false;
        Bottleneck bottleneck;
    };

    torch::Tensor m_PatchWeight;
    torch::Tensor m_PatchBias;
    torch::Tensor m_Positions; // (1, 1 + pretrained patches, hidden), the first a class token
    int m_Patch = 16;
    std::vector<Block> m_Blocks;
};

} // namespace velorin::net
