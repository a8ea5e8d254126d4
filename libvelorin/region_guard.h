// SPDX-License-Identifier: MIT
// An exception must not leave an OpenMP parallel region: the runtime then ends the whole
// process, the caller's program with it. Work inside a region that can throw (an allocation
// under a memory limit) runs through a guard, which keeps the first failure and lets the thread
// go on to every barrier; after the region Rethrow passes the failure on to the entry point,
// which turns it into its error code. Every region whose work can allocate runs it through a
// guard; the others only compute in buffers allocated before them (a test fails each allocation
// made inside a region in turn, so one outside a guard shows as a process that ends).
#pragma once

#include <atomic>
#include <exception>
#include <utility>

namespace velorin::lib {

class RegionGuard {
public:
    // Runs work unless a thread has failed already; never throws.
    template <class Work> void Run(Work&& work) noexcept {
        if (Failed()) {
            return;
        }
        try {
            work();
        } catch (...) {
            Keep(std::current_exception());
        }
    }

    // For a handler inside the region: keeps error unless a failure is kept already.
    void Keep(std::exception_ptr error) noexcept {
        bool expected = false;
        if (m_Failed.compare_exchange_strong(expected, true)) {
            m_Error = std::move(error);
        }
    }

    bool Failed() const noexcept { return m_Failed.load(std::memory_order_relaxed); }

    // After the region (its closing barrier orders the writes before this read).
    void Rethrow() const {
        if (m_Error) {
            std::rethrow_exception(m_Error);
        }
    }

private:
    std::atomic<bool> m_Failed{false};
    std::exception_ptr m_Error;
};

} // namespace velorin::lib
