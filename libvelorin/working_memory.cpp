// SPDX-License-Identifier: MIT
#include "libvelorin/working_memory.h"

#include "libvelorin/thread_budget.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <omp.h>
#include <span>
#include <string>
#include <sys/mman.h>

namespace velorin::lib::memory {
namespace {

// Blocks are mapped in multiples of this, so that sizes that differ a little share blocks.
constexpr std::size_t kGrain = std::size_t{64} << 10;

struct Block {
    void* start = nullptr;
    std::size_t bytes = 0;
};

class Pool {
public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    Pool(Pool&&) = delete;
    Pool& operator=(Pool&&) = delete;

    ~Pool() { ReleaseAll(); }

    void* Take(std::size_t bytes) {
        const std::size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
        {
            const std::lock_guard lock(m_Mutex);
            // The smallest kept block that fits, split where larger: its pages are made
            // already, and a fresh block's cost a first touch each.
            Block* best = nullptr;
            for (Block& b : m_Kept) {
                if (b.start != nullptr && b.bytes >= size &&
                    (best == nullptr || b.bytes < best->bytes)) {
                    best = &b;
                }
            }
            if (best != nullptr) {
                void* start = best->start;
                if (best->bytes > size) {
                    best->start = Bytes(*best).subspan(size).data();
                    best->bytes -= size;
                } else {
                    *best = Block{};
                }
                m_KeptBytes -= size;
                Use(size);
                return start;
            }
        }
        void* start = Map(size);
        if (start == nullptr) {
            ReleaseAll(); // what is kept may be what a limit leaves no room for
            start = Map(size);
        }
        if (start == nullptr) {
            throw std::bad_alloc();
        }
        const std::lock_guard lock(m_Mutex);
        Use(size);
        return start;
    }

    void Give(void* start, std::size_t bytes) noexcept {
        const std::size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
        {
            const std::lock_guard lock(m_Mutex);
            m_InUse -= std::min(m_InUse, size);
            // The running calls may need more than the last one did.
            if (m_KeptBytes + size <= std::min(kMostKept, std::max(m_Cap, m_Taken))) {
                // Joined with the kept blocks on either side, parts of one mapping that a Take
                // split or mappings the kernel placed side by side.
                Block joined{start, size};
                for (bool grew = true; grew;) {
                    grew = false;
                    for (Block& b : m_Kept) {
                        if (b.start != nullptr && End(b) == joined.start) {
                            joined = Block{b.start, b.bytes + joined.bytes};
                        } else if (b.start != nullptr && End(joined) == b.start) {
                            joined.bytes += b.bytes;
                        } else {
                            continue;
                        }
                        b = Block{};
                        grew = true;
                    }
                }
                // A join frees a slot; with none free nothing was joined, and the block goes.
                const auto free = std::find_if(m_Kept.begin(), m_Kept.end(),
                                               [](const Block& b) { return b.start == nullptr; });
                if (free != m_Kept.end()) {
                    *free = joined;
                    m_KeptBytes += size;
                    return;
                }
            }
        }
        munmap(start, size);
    }

    void CallStarts() noexcept {
        const std::lock_guard lock(m_Mutex);
        if (m_Calls++ == 0) {
            m_Taken = 0;
        }
    }

    void CallEnds() noexcept {
        std::array<Block, kSlots> released{};
        {
            const std::lock_guard lock(m_Mutex);
            if (m_Calls > 0 && --m_Calls == 0) {
                m_Cap = std::min(kMostKept, m_Taken);
                // Within the cap, the largest blocks go first.
                while (m_KeptBytes > m_Cap) {
                    const auto largest = std::max_element(
                        m_Kept.begin(), m_Kept.end(),
                        [](const Block& a, const Block& b) { return a.bytes < b.bytes; });
                    released.at(static_cast<std::size_t>(largest - m_Kept.begin())) = *largest;
                    m_KeptBytes -= largest->bytes;
                    *largest = Block{};
                }
            }
        }
        Unmap(released);
    }

    std::size_t KeptBytes() noexcept {
        const std::lock_guard lock(m_Mutex);
        return m_KeptBytes;
    }

private:
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kPage = 4096;
    // A thread's share of a block is worth its barrier from this size on.
    static constexpr std::size_t kPagesPerToucher = 16;
    static constexpr int kPopulateWrite = 23; // MADV_POPULATE_WRITE, for older headers

    static std::span<std::byte> Bytes(const Block& b) noexcept {
        return {static_cast<std::byte*>(b.start), b.bytes};
    }

    static void* End(const Block& b) noexcept { return std::to_address(Bytes(b).end()); }

    static void* Map(std::size_t size) noexcept {
        // Outside the call's parallel loops the call's threads make the pages side by side:
        // a first touch costs about as much as the work on it (0.3 ms a megabyte here), and
        // made one thread of a first call busy while the others waited.
        const int team = omp_get_level() == 0 ? CallThreads() : 1;
        const std::size_t pages = size / kPage;
        if (team > 1 && pages >= kPagesPerToucher * 2) {
            void* start =
                mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (start == MAP_FAILED) {
                return nullptr;
            }
            const std::span<unsigned char> bytes(static_cast<unsigned char*>(start), size);
            const auto chunks = static_cast<std::ptrdiff_t>(
                std::min<std::size_t>(static_cast<std::size_t>(team), pages / kPagesPerToucher));
#pragma omp parallel for schedule(static) num_threads(team)
            for (std::ptrdiff_t c = 0; c < chunks; ++c) {
                const std::size_t first =
                    pages * static_cast<std::size_t>(c) / static_cast<std::size_t>(chunks);
                const std::size_t last =
                    pages * static_cast<std::size_t>(c + 1) / static_cast<std::size_t>(chunks);
                const std::span<unsigned char> part =
                    bytes.subspan(first * kPage, (last - first) * kPage);
                // The kernel makes a range's pages in one call (Linux 5.14); a write per page
                // where it cannot.
                if (madvise(part.data(), part.size(), kPopulateWrite) != 0) {
                    for (std::size_t p = first; p < last; ++p) {
                        bytes[p * kPage] = 0;
                    }
                }
            }
            return start;
        }
        void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return start == MAP_FAILED ? nullptr : start;
    }

    static void Unmap(const std::array<Block, kSlots>& blocks) noexcept {
        for (const Block& b : blocks) {
            if (b.start != nullptr) {
                munmap(b.start, b.bytes);
            }
        }
    }

    void ReleaseAll() noexcept {
        std::array<Block, kSlots> released{};
        {
            const std::lock_guard lock(m_Mutex);
            released = m_Kept;
            m_Kept = {};
            m_KeptBytes = 0;
        }
        Unmap(released);
    }

    // Under m_Mutex.
    void Use(std::size_t size) noexcept {
        m_InUse += size;
        m_Taken += size;
    }

    std::mutex m_Mutex;
    std::array<Block, kSlots> m_Kept{};
    std::size_t m_KeptBytes = 0;
    std::size_t m_InUse = 0;
    // Bytes of the blocks taken since the running calls began: what they needed, each block as
    // often as it was taken.
    std::size_t m_Taken = 0;
    std::size_t m_Cap = kMostKept;
    int m_Calls = 0;
};

// Made on first use, given back to the kernel when the library is unloaded.
Pool& Shared() {
    static Pool pool;
    return pool;
}

} // namespace

void* Take(std::size_t bytes) {
    return Shared().Take(bytes);
}

void Give(void* block, std::size_t bytes) noexcept {
    Shared().Give(block, bytes);
}

void CallStarts() noexcept {
    Shared().CallStarts();
}

void CallEnds() noexcept {
    Shared().CallEnds();
}

std::size_t KeptBytes() noexcept {
    return Shared().KeptBytes();
}

bool LargePagesWithoutStall() noexcept {
    // The selected mode is the one in brackets: "always defer defer+madvise [madvise] never".
    static const bool granted = [] {
        std::ifstream file("/sys/kernel/mm/transparent_hugepage/defrag");
        std::string modes;
        std::getline(file, modes);
        return modes.find("[defer]") != std::string::npos ||
               modes.find("[never]") != std::string::npos;
    }();
    return granted;
}

} // namespace velorin::lib::memory
