// SPDX-License-Identifier: MIT
// The detail capture decoder: a stream of stride-2 convolutions over the full-size input, whose
// stages meet the backbone's features as these are doubled back to full size, ending in a
// one-channel head and a sigmoid.
#pragma once

#include "libvelorin/net/model_config.h"
#include "libvelorin/net/weights.h"

#include <vector>

namespace velorin::net {

class Decoder {
public:
    void Load(WeightReader& r, const ModelConfig& config);

    // features: (1, hidden, H/16, W/16); pixels: (1, 4, H, W) -> alpha (1, 1, H, W) in [0, 1].
    torch::Tensor Forward(torch::Tensor features, const torch::Tensor& pixels) const;

private:
    // Conv 3x3 without bias, batch norm, ReLU.
    struct ConvBlock {
        torch::Tensor weight;
        BatchNorm norm;
        int stride = 1;
        torch::Tensor Forward(const torch::Tensor& x) const;
    };

    std::vector<ConvBlock> m_Stream; // full size to 1/8 of it
    std::vector<ConvBlock> m_Fusion; // 1/16 doubled to full size
    torch::Tensor m_HeadWeight;
    torch::Tensor m_HeadBias;
    BatchNorm m_HeadNorm;
    torch::Tensor m_OutWeight;
    torch::Tensor m_OutBias;
};

} // namespace velorin::net
