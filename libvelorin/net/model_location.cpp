// SPDX-License-Identifier: MIT
#include "libvelorin/net/model_location.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace velorin::net {

namespace {

// Settles which folder the model is loaded from by reading environment variables and testing for
// files. FindModel takes a folder named by the environment as final; otherwise it builds the hub
// cache path, resolves a snapshot for each known model id in turn and keeps the first that holds
// both files.
std::string Environment(const char* name) {
    const char* v = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read only, never set
    return v != nullptr ? std::string(v) : std::string();
}

bool HasModel(const std::filesystem::path& folder) {
    std::error_code ec;
    // The error code overloads turn a file system error, such as an unreadable folder, into "no
    // model here" instead of an exception.
    return std::filesystem::is_regular_file(folder / "model.safetensors", ec) &&
           std::filesystem::is_regular_file(folder / "config.json", ec);
}

// The snapshot that refs/main names, as the hub's client leaves it after a download.
std::filesystem::path Snapshot(const std::filesystem::path& cache, const std::string& id) {
    std::string folder = "models--" + id;
    // The id "hustvl/vitmatte-small-composition-1k" becomes
    // "models--hustvl--vitmatte-small-composition-1k", a single folder name.
    folder.replace(folder.find('/'), 1, "--");
    const std::filesystem::path repo = cache / folder;
    std::ifstream ref(repo / "refs" / "main");
    std::string commit;
    // A commit with a slash is refused, since it must be one folder name under snapshots.
    if (ref && std::getline(ref, commit) && !commit.empty() &&
        commit.find('/') == std::string::npos) {
        return repo / "snapshots" / commit;
    }
    return {};
}

} // namespace

std::string HubCacheFolder() {
    if (std::string v = Environment("HF_HUB_CACHE"); !v.empty()) {
        return v;
    }
    if (const std::string v = Environment("HF_HOME"); !v.empty()) {
        return v + "/hub";
    }
    if (const std::string v = Environment("XDG_CACHE_HOME"); !v.empty()) {
        return v + "/huggingface/hub";
    }
    return Environment("HOME") + "/.cache/huggingface/hub";
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a result, then the message
bool FindModel(std::string& folder, std::string& error) {
    // A set variable never falls back to the cache, so a mistyped folder gives an error and not
    // another model.
    if (const std::string named = Environment("VELORIN_NET_MODEL"); !named.empty()) {
        if (!HasModel(named)) {
            error = "no model: VELORIN_NET_MODEL names " + named +
                    ", which lacks config.json or model.safetensors";
            return false;
        }
        folder = named;
        return true;
    }
    const std::filesystem::path cache = HubCacheFolder();
    for (const char* id : kModelIds) {
        const std::filesystem::path snapshot = Snapshot(cache, id);
        if (!snapshot.empty() && HasModel(snapshot)) {
            folder = snapshot.string();
            return true;
        }
    }
    error = std::string("no model: VELORIN_NET_MODEL is not set, and neither ") + kModelIds[0] +
            " nor " + kModelIds[1] + " is in the Hugging Face cache " + cache.string() +
            " (config.json and model.safetensors; `make model` fetches it)";
    return false;
}

} // namespace velorin::net
