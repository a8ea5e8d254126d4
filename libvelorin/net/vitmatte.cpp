// SPDX-License-Identifier: MIT
#include "libvelorin/net/vitmatte.h"

#include "libvelorin/net/safetensors.h"

#include <fstream>
#include <sstream>

namespace velorin::net {

// Builds the network from a model folder and runs it. The configuration is parsed first because
// both loads take it along with the reader, and a failure at any stage returns null with the
// reason in error.
std::unique_ptr<VitMatte> VitMatte::Load(const std::string& folder, std::string& error) {
    const std::string configPath = folder + "/config.json";
    std::ifstream in(configPath);
    if (!in) {
        error = "cannot read " + configPath;
        return nullptr;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto model = std::make_unique<VitMatte>();
    if (!ParseModelConfig(text.str(), configPath, model->m_Config, error)) {
        return nullptr;
    }
    SafetensorsFile file;
    if (!file.Open(folder + "/model.safetensors", error)) {
        return nullptr;
    }
    WeightReader reader(file);
    model->m_Backbone.Load(reader, model->m_Config);
    model->m_Decoder.Load(reader, model->m_Config);
    // One check covers both loads: the reader keeps its first failure and hands out empty tensors
    // after it.
    if (!reader.Ok()) {
        error = reader.Error();
        return nullptr;
    }
    return model;
}

torch::Tensor VitMatte::Forward(const torch::Tensor& pixels, std::int64_t scoreBytes) const {
    const torch::InferenceMode inference;
    // The decoder gets the pixels as well as the backbone's result.
    return m_Decoder.Forward(m_Backbone.Forward(pixels, scoreBytes), pixels);
}

} // namespace velorin::net
