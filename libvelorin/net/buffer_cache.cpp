// SPDX-License-Identifier: MIT
#include "libvelorin/net/buffer_cache.h"

#include <c10/core/Allocator.h>
#include <c10/core/CPUAllocator.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

namespace velorin::net {

namespace {

// Buffers at least this large are kept; sizes are rounded up to whole units of it, so that a
// pass's buffers of nearly the same size share.
constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
// The engine's own alignment of CPU buffers.
constexpr std::size_t kAlignment = 64;

class BufferCache final : public c10::Allocator {
public:
    c10::DataPtr allocate(std::size_t n) const override {
        void* data = nullptr;
        if (n < kKeptBytes) {
            data = Aligned(n == 0 ? 1 : n);
        } else {
            std::size_t size = (n + kKeptBytes - 1) / kKeptBytes * kKeptBytes;
            data = Take(size);
            const std::lock_guard lock(m_Mutex);
            m_Sizes.emplace(data, size);
        }
        return {data, data, &Return, c10::Device(c10::DeviceType::CPU)};
    }

    // The engine's own kernels allocate raw buffers too; they come back through the same call.
    c10::DeleterFnPtr raw_deleter() const override { return &Return; }

    void Begin() {
        const std::lock_guard lock(m_Mutex);
        ++m_Passes;
    }

    // The last pass to end gives the kept buffers back.
    void End() {
        const std::lock_guard lock(m_Mutex);
        if (--m_Passes > 0) {
            return;
        }
        for (auto& [size, data] : m_Free) {
            std::free(data); // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory):
                             // aligned_alloc's pair
        }
        m_Free.clear();
    }

private:
    static void* Aligned(std::size_t n) {
        // The engine frees it through Return.
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        void* data = std::aligned_alloc(kAlignment, (n + kAlignment - 1) / kAlignment * kAlignment);
        if (data == nullptr) {
            throw std::bad_alloc();
        }
        return data;
    }

    static void Return(void* data);

    // The smallest kept buffer of at least `size` bytes and at most a quarter more (size becomes
    // its size), else a fresh one.
    void* Take(std::size_t& size) const {
        {
            const std::lock_guard lock(m_Mutex);
            const auto it = m_Free.lower_bound(size);
            if (it != m_Free.end() && it->first <= size + size / 4) {
                void* data = it->second;
                size = it->first;
                m_Free.erase(it);
                return data;
            }
        }
        return Aligned(size);
    }

    void Give(void* data) const {
        if (data == nullptr) {
            return;
        }
        const std::lock_guard lock(m_Mutex);
        const auto it = m_Sizes.find(data);
        if (it != m_Sizes.end() && m_Passes > 0) {
            m_Free.emplace(it->second, data);
        } else {
            std::free(data); // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory):
                             // aligned_alloc's pair
        }
        if (it != m_Sizes.end()) {
            m_Sizes.erase(it);
        }
    }

    mutable std::mutex m_Mutex;
    int m_Passes = 0;
    mutable std::multimap<std::size_t, void*> m_Free;       // kept, by size
    mutable std::unordered_map<void*, std::size_t> m_Sizes; // large buffers handed out
};

BufferCache& TheCache() {
    static BufferCache cache; // lives as long as any buffer of the engine
    return cache;
}

void BufferCache::Return(void* data) {
    TheCache().Give(data);
}

} // namespace

BufferCachePass::BufferCachePass() {
    static std::once_flag once;
    // Above the engine's default allocator (priority 0).
    std::call_once(once, [] { c10::SetCPUAllocator(&TheCache(), 1); });
    TheCache().Begin();
}

BufferCachePass::~BufferCachePass() {
    TheCache().End();
}

} // namespace velorin::net
