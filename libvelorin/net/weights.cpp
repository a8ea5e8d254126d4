// SPDX-License-Identifier: MIT
#include "libvelorin/net/weights.h"

#include <vector>

namespace velorin::net {

// Fills the small layers from a weight file. Each layer asks for its tensors by its own name plus
// a suffix, and each request allocates a float tensor of the expected shape for the file to fill
// in place.
torch::Tensor WeightReader::Take(const std::string& name,
                                 std::initializer_list<std::int64_t> shape) {
    if (!Ok()) {
        return {};
    }
    const std::vector<std::int64_t> dims(shape);
    torch::Tensor t = torch::empty(dims, torch::kFloat32);
    const std::span<float> out(t.data_ptr<float>(), static_cast<std::size_t>(t.numel()));
    // The message lands in m_Error, and its being non-empty is what makes Ok() false and stops
    // later takes.
    if (!m_File.ReadFloats(name, dims, out, m_Error)) {
        return {};
    }
    return t;
}

void Linear::Load(WeightReader& r, const std::string& name, std::int64_t in, std::int64_t out,
                  bool withBias) {
    // The output size comes first, as torch::linear expects: 384 inputs and 1536 outputs need
    // {1536, 384}.
    weight = r.Take(name + ".weight", {out, in});
    // Without a bias the tensor stays undefined, which torch::linear takes as none.
    if (withBias) {
        bias = r.Take(name + ".bias", {out});
    }
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a size, then a regulariser
void LayerNorm::Load(WeightReader& r, const std::string& name, std::int64_t size, double epsilon) {
    weight = r.Take(name + ".weight", {size});
    bias = r.Take(name + ".bias", {size});
    eps = epsilon;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a size, then a regulariser
void BatchNorm::Load(WeightReader& r, const std::string& name, std::int64_t channels,
                     double epsilon) {
    weight = r.Take(name + ".weight", {channels});
    bias = r.Take(name + ".bias", {channels});
    mean = r.Take(name + ".running_mean", {channels});
    variance = r.Take(name + ".running_var", {channels});
    eps = epsilon;
}

} // namespace velorin::net
