// SPDX-License-Identifier: MIT
// ViTMatte: the backbone and the decoder, built from a model folder (config.json and
// model.safetensors).
#pragma once

#include "libvelorin/net/backbone.h"
#include "libvelorin/net/decoder.h"
#include "libvelorin/net/model_config.h"

#include <memory>
#include <string>

namespace velorin::net {

// Scores of one band of attention queries held at once: 64 MB keeps a global block at 1024 x
// 1024 pixels to 8 of its 64 token rows at a time.
inline constexpr std::int64_t kScoreBytes = std::int64_t{64} << 20;

class VitMatte {
public:
    // Reads folder/config.json and folder/model.safetensors; null with a message naming the file
    // and what is wrong otherwise.
    static std::unique_ptr<VitMatte> Load(const std::string& folder, std::string& error);

    // pixels: (1, 4, H, W) normalised RGB and trimap, H and W multiples of 32 -> alpha
    // (1, 1, H, W) in [0, 1].
    torch::Tensor Forward(const torch::Tensor& pixels, std::int64_t scoreBytes = kScoreBytes) const;

    const ModelConfig& Config() const { return m_Config; }

private:
    ModelConfig m_Config;
    Backbone m_Backbone;
    Decoder m_Decoder;
};

} // namespace velorin::net
