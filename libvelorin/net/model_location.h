// SPDX-License-Identifier: MIT
// Where the model is: the folder VELORIN_NET_MODEL names, else a snapshot of one of the
// published models in the Hugging Face hub cache. The library never downloads.
#pragma once

#include <array>
#include <string>

namespace velorin::net {

// The models looked for in the hub cache, in order.
inline constexpr std::array<const char*, 2> kModelIds = {"hustvl/vitmatte-small-composition-1k",
                                                         "hustvl/vitmatte-small-distinctions-646"};

// The hub cache folder as the hub's own client finds it: HF_HUB_CACHE, else HF_HOME/hub, else
// XDG_CACHE_HOME/huggingface/hub, else ~/.cache/huggingface/hub.
std::string HubCacheFolder();

// A folder holding config.json and model.safetensors; false with a message saying what was
// looked for and where.
[[nodiscard]] bool FindModel(std::string& folder, std::string& error);

} // namespace velorin::net
