// SPDX-License-Identifier: MIT
// The picture reduced for the network, and the network's input made from it.
#pragma once

#include "libvelorin/matte.h"
#include "libvelorin/solver.h"

#include <torch/torch.h>

namespace velorin::net {

// The multiple of which the network's input sides must be (five halvings of the decoder).
inline constexpr int kSizeMultiple = 32;

// The whole picture reduced by `factor`: each pixel the mean colour of a block of factor x factor
// pixels (blue, green, red in [0, 1]; partial blocks at the right and bottom edges), known where
// all its pixels are known alike, unknown otherwise, so every unknown pixel of the picture lies
// under an unknown one of the reduced picture.
lib::Level ReducePicture(const lib::Input& input, int factor);

// (1, 4, H, W), H and W the reduced sides padded to multiples of 32: red, green and blue as
// (v - 0.5) / 0.5 of v in [0, 1], then the trimap as 0, 128/255 or 1; the padding all zeros,
// as the published preprocessing pads.
torch::Tensor NetworkInput(const lib::Level& picture);

} // namespace velorin::net
