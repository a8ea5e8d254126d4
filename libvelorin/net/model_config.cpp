// SPDX-License-Identifier: MIT
#include "libvelorin/net/model_config.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velorin::net {

namespace {

// Keys absent from the file take the defaults the published configuration classes give them.
template <class T> bool Read(const nlohmann::json& object, const char* key, T& value) {
    // An absent key counts as success and leaves the value as it was, so false means only a wrong
    // type.
    if (!object.contains(key)) {
        return true;
    }
    const nlohmann::json& v = object[key];
    // JSON booleans and numbers are distinct types here, so 1 is refused for a flag, and true for
    // a number.
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) {
            return false;
        }
    } else if constexpr (std::is_same_v<T, std::vector<int>>) {
        // An empty array passes, which leaves a block list naming no block.
        if (!v.is_array() ||
            !std::all_of(v.begin(), v.end(), [](const auto& e) { return e.is_number_integer(); })) {
            return false;
        }
    } else if (!v.is_number()) {
        return false;
    }
    value = v.get<T>();
    return true;
}

} // namespace

bool ModelConfig::Windowed(int block) const {
    // A window size of 0 makes every block global, whatever the list holds.
    return windowSize > 0 &&
           std::find(windowBlocks.begin(), windowBlocks.end(), block) != windowBlocks.end();
}

bool ModelConfig::Residual(int block) const {
    return std::find(residualBlocks.begin(), residualBlocks.end(), block) != residualBlocks.end();
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the text, then its file name
bool ParseModelConfig(const std::string& text, const std::string& name, ModelConfig& config,
                      std::string& error) {
    // Returns false so that each check can set the message and leave in one statement.
    const auto fail = [&](const std::string& why) {
        error = name + ": " + why;
        return false;
    };
    // The last argument turns exceptions off; malformed text yields a discarded value, which the
    // next check catches.
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return fail("not a JSON object");
    }
    if (root.value("model_type", std::string()) != "vitmatte") {
        return fail("model_type is not vitmatte");
    }
    if (!root.contains("backbone_config") || !root["backbone_config"].is_object()) {
        return fail("no backbone_config");
    }
    const nlohmann::json& b = root["backbone_config"];
    if (b.value("model_type", std::string()) != "vitdet") {
        return fail("the backbone is not vitdet");
    }
    // An absent activation counts as gelu, the only one Backbone::Forward applies.
    if (b.value("hidden_act", std::string("gelu")) != "gelu") {
        return fail("the backbone's activation is not gelu");
    }
    // Filled locally, so that the caller's config stays untouched when a later check fails.
    ModelConfig c;
    double mlpRatio = 4.0;
    // Kept out of the config, as it serves only the comparison with the backbone's size below; if
    // the key is absent, 384 is compared.
    int topHidden = 384;
    const bool read =
        Read(b, "hidden_size", c.hiddenSize) && Read(b, "num_hidden_layers", c.layers) &&
        Read(b, "num_attention_heads", c.heads) && Read(b, "mlp_ratio", mlpRatio) &&
        Read(b, "patch_size", c.patchSize) && Read(b, "image_size", c.imageSize) &&
        Read(b, "pretrain_image_size", c.pretrainImageSize) &&
        Read(b, "num_channels", c.channels) && Read(b, "window_size", c.windowSize) &&
        Read(b, "window_block_indices", c.windowBlocks) &&
        Read(b, "residual_block_indices", c.residualBlocks) && Read(b, "qkv_bias", c.qkvBias) &&
        Read(b, "use_absolute_position_embeddings", c.absolutePositions) &&
        Read(b, "use_relative_position_embeddings", c.relativePositions) &&
        Read(b, "layer_norm_eps", c.layerNormEps) && Read(root, "hidden_size", topHidden) &&
        Read(root, "batch_norm_eps", c.batchNormEps) &&
        Read(root, "convstream_hidden_sizes", c.convstream) &&
        Read(root, "fusion_hidden_sizes", c.fusion);
    if (!read) {
        return fail("a field has the wrong type");
    }
    // Derived rather than read: 384 * 4.0 gives 1536, and a fraction would be cut off.
    c.mlpHidden = static_cast<int>(c.hiddenSize * mlpRatio);
    const auto positive = [](int v) { return v > 0; };
    // The test for heads <= 0 must precede the remainder, which would otherwise divide by zero.
    // Attention needs an even split of the hidden size over the heads. Images no smaller than a
    // patch give at least one patch per side, and the limit of 8 fusion stages keeps the shift
    // further down small.
    if (c.hiddenSize <= 0 || c.layers <= 0 || c.heads <= 0 || c.hiddenSize % c.heads != 0 ||
        c.mlpHidden <= 0 || c.imageSize < c.patchSize || c.pretrainImageSize < c.patchSize ||
        c.windowSize < 0 || !std::all_of(c.convstream.begin(), c.convstream.end(), positive) ||
        !std::all_of(c.fusion.begin(), c.fusion.end(), positive) || c.fusion.empty() ||
        c.fusion.size() > 8) {
        return fail("sizes out of range");
    }
    if (c.channels != 4) {
        return fail("the model does not take 4 channels (RGB and trimap)");
    }
    if (topHidden != c.hiddenSize) {
        return fail("the decoder's hidden_size differs from the backbone's");
    }
    // The decoder doubles the backbone's features once per fusion block back to full size, and
    // each but the last meets a detail stream stage of that scale.
    if (c.fusion.size() != c.convstream.size() + 1 ||
        c.patchSize != (1 << static_cast<int>(c.fusion.size()))) {
        return fail("the decoder's stages do not match the patch size");
    }
    config = c;
    return true;
}

} // namespace velorin::net
