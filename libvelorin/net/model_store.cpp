// SPDX-License-Identifier: MIT
#include "libvelorin/net/model_store.h"

#include "libvelorin/net/buffer_cache.h"
#include "libvelorin/net/model_location.h"

#include <ATen/Parallel.h>
#include <memory>
#include <mutex>

namespace velorin::net {

namespace {

struct Store {
    std::mutex mutex;
    std::string folder;
    std::unique_ptr<VitMatte> model;
};

Store& TheStore() {
    static Store store; // never destroyed before the calls that use it end
    return store;
}

} // namespace

bool RunModel(const torch::Tensor& input, int threads, torch::Tensor& alpha, std::string& error) {
    std::string folder;
    if (!FindModel(folder, error)) {
        return false;
    }
    Store& store = TheStore();
    // One pass at a time: a second would double the peak memory and share the same cores.
    const std::lock_guard lock(store.mutex);
    if (!store.model || store.folder != folder) {
        store.model.reset();
        store.model = VitMatte::Load(folder, error);
        if (!store.model) {
            return false;
        }
        store.folder = folder;
    }
    at::set_num_threads(threads);
    const BufferCachePass pass; // the pass's large buffers reused, given back after it
    alpha = store.model->Forward(input);
    return true;
}

} // namespace velorin::net
