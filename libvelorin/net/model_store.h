// SPDX-License-Identifier: MIT
// The process's one loaded model: read at the first call that needs it, read again when the
// folder it came from changes, and run by one call at a time.
#pragma once

#include "libvelorin/net/vitmatte.h"

#include <string>

namespace velorin::net {

// Runs the network on `input` with the model FindModel names: true with `alpha` set, or false
// with `error` saying what was looked for and where, or what is wrong with the files.
// Exceptions of the engine pass through.
[[nodiscard]] bool RunModel(const torch::Tensor& input, int threads, torch::Tensor& alpha,
                            std::string& error);

} // namespace velorin::net
