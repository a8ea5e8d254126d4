// SPDX-License-Identifier: MIT
#include "libvelorin/net/decoder.h"

namespace velorin::net {

namespace F = torch::nn::functional;

namespace {

// The head's middle width, fixed by the published decoder.
constexpr std::int64_t kHeadChannels = 16;

} // namespace

torch::Tensor Decoder::ConvBlock::Forward(const torch::Tensor& x) const {
    // Padding of 1 makes a 3 x 3 kernel keep the size at stride 1 and halve an even side at stride
    // 2.
    return torch::relu(norm(torch::conv2d(x, weight, {}, stride, 1)));
}

void Decoder::Load(WeightReader& r, const ModelConfig& c) {
    // The input's channels lead the list, so stream stage i maps chans[i] to chans[i + 1].
    std::vector<std::int64_t> chans{c.channels};
    chans.insert(chans.end(), c.convstream.begin(), c.convstream.end());
    m_Stream.resize(c.convstream.size());
    for (std::size_t i = 0; i < m_Stream.size(); ++i) {
        const std::string n = "decoder.convstream.convs." + std::to_string(i) + ".";
        m_Stream[i].weight = r.Take(n + "conv.weight", {chans[i + 1], chans[i], 3, 3});
        m_Stream[i].norm.Load(r, n + "batch_norm", chans[i + 1], c.batchNormEps);
        // Only the stream's blocks halve the picture; the fusion blocks keep the default stride of
        // 1.
        m_Stream[i].stride = 2;
    }
    std::vector<std::int64_t> fused{c.hiddenSize};
    fused.insert(fused.end(), c.fusion.begin(), c.fusion.end());
    m_Fusion.resize(c.fusion.size());
    for (std::size_t i = 0; i < m_Fusion.size(); ++i) {
        const std::string n = "decoder.fusion_blocks." + std::to_string(i) + ".conv.";
        // Fusion runs from the coarsest detail back to the input. For a hidden size of 384, a
        // stream of 48, 96, 192 and fusion widths 256, 128, 64, 32, the inputs are 384 + 192, 256
        // + 96, 128 + 48 and 64 + 4 channels.
        const std::int64_t in = fused[i] + chans[chans.size() - 1 - i];
        m_Fusion[i].weight = r.Take(n + "conv.weight", {fused[i + 1], in, 3, 3});
        m_Fusion[i].norm.Load(r, n + "batch_norm", fused[i + 1], c.batchNormEps);
    }
    const std::string h = "decoder.matting_head.matting_convs.";
    m_HeadWeight = r.Take(h + "0.weight", {kHeadChannels, fused.back(), 3, 3});
    m_HeadBias = r.Take(h + "0.bias", {kHeadChannels});
    m_HeadNorm.Load(r, h + "1", kHeadChannels, c.batchNormEps);
    // The names go from 1 to 3 because the ReLU that Forward applies in between has no weights.
    m_OutWeight = r.Take(h + "3.weight", {1, kHeadChannels, 1, 1});
    m_OutBias = r.Take(h + "3.bias", {1});
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): features, then the input
torch::Tensor Decoder::Forward(torch::Tensor features, const torch::Tensor& pixels) const {
    // details[i] at 1/2^i of the full size, the input itself first.
    std::vector<torch::Tensor> details{pixels};
    for (const ConvBlock& s : m_Stream) {
        details.push_back(s.Forward(details.back()));
    }
    for (std::size_t i = 0; i < m_Fusion.size(); ++i) {
        const torch::Tensor up =
            F::interpolate(features, F::InterpolateFuncOptions()
                                         .scale_factor(std::vector<double>{2.0, 2.0})
                                         .mode(torch::kBilinear)
                                         .align_corners(false));
        // The detail comes first in the channel order, which has to match the trained weights.
        // Both tensors need the same size: for H = 512 the features go from 32 to 64 rows, meeting
        // the 1/8 stage.
        features = m_Fusion[i].Forward(torch::cat({details[details.size() - 1 - i], up}, 1));
        // Each stage is read once; the full-size ones are the largest buffers of the call.
        details[details.size() - 1 - i] = torch::Tensor();
    }
    const torch::Tensor head =
        torch::relu(m_HeadNorm(torch::conv2d(features, m_HeadWeight, m_HeadBias, 1, 1)));
    // The sigmoid is what brings the single channel into the range 0 to 1.
    return torch::sigmoid(torch::conv2d(head, m_OutWeight, m_OutBias));
}

} // namespace velorin::net
