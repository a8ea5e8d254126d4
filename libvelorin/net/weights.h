// SPDX-License-Identifier: MIT
// The model's tensors as torch tensors, taken by name and shape from a safetensors file, and the
// small layers they make up.
#pragma once

#include "libvelorin/net/safetensors.h"

#include <initializer_list>
#include <string>
#include <torch/torch.h>

namespace velorin::net {

// Takes tensors from the file; the first failure is kept and later takes return empty tensors,
// so a model is built in one pass and checked once.
class WeightReader {
public:
    explicit WeightReader(const SafetensorsFile& file) : m_File(file) {}

    torch::Tensor Take(const std::string& name, std::initializer_list<std::int64_t> shape);

    bool Ok() const { return m_Error.empty(); }

    const std::string& Error() const { return m_Error; }

private:
    const SafetensorsFile& m_File;
    std::string m_Error;
};

struct Linear {
    torch::Tensor weight;
    torch::Tensor bias;

    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in, then out features
    void Load(WeightReader& r, const std::string& name, std::int64_t in, std::int64_t out,
              bool withBias = true);

    torch::Tensor operator()(const torch::Tensor& x) const {
        return torch::linear(x, weight, bias);
    }
};

// Layer normalisation over the last dimension.
struct LayerNorm {
    torch::Tensor weight;
    torch::Tensor bias;
    double eps = 1e-6;

    void Load(WeightReader& r, const std::string& name, std::int64_t size, double epsilon);

    torch::Tensor operator()(const torch::Tensor& x) const {
        return torch::layer_norm(x, {weight.size(0)}, weight, bias, eps);
    }
};

// Batch normalisation with its running statistics, as at inference.
struct BatchNorm {
    torch::Tensor weight;
    torch::Tensor bias;
    torch::Tensor mean;
    torch::Tensor variance;
    double eps = 1e-5;

    void Load(WeightReader& r, const std::string& name, std::int64_t channels, double epsilon);

    torch::Tensor operator()(const torch::Tensor& x) const {
        return torch::batch_norm(x, weight, bias, mean, variance, false, 0.0, eps, false);
    }
};

} // namespace velorin::net
