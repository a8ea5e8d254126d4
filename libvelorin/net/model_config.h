// SPDX-License-Identifier: MIT
// The architecture of a ViTMatte model as its config.json gives it (a plain ViT backbone with
// windowed and global attention blocks, a convolutional detail stream and a fusion decoder).
#pragma once

#include <string>
#include <vector>

namespace velorin::net {

struct ModelConfig {
    // Backbone.
    int hiddenSize = 768;
    int layers = 12;
    int heads = 12;
    int mlpHidden = 3072; // hidden size times the MLP ratio
    int patchSize = 16;
    int imageSize = 224;         // the size the global blocks' relative positions are for
    int pretrainImageSize = 224; // the size the absolute positions are for
    int channels = 4;            // RGB and trimap
    int windowSize = 0;
    std::vector<int> windowBlocks;   // blocks with windowed attention, the others global
    std::vector<int> residualBlocks; // blocks followed by a residual conv block
    bool qkvBias = true;
    bool absolutePositions = true;
    bool relativePositions = false;
    double layerNormEps = 1e-6;
    // Decoder.
    double batchNormEps = 1e-5;
    std::vector<int> convstream{48, 96, 192};
    std::vector<int> fusion{256, 128, 64, 32};

    bool Windowed(int block) const;
    bool Residual(int block) const;

    int HeadSize() const { return hiddenSize / heads; }
};

// The configuration in `text` (config.json of the model); false with a message naming `name`
// when it is not JSON or describes a model this library does not build.
[[nodiscard]] bool ParseModelConfig(const std::string& text, const std::string& name,
                                    ModelConfig& config, std::string& error);

} // namespace velorin::net
