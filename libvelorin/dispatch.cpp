// SPDX-License-Identifier: MIT
#include "libvelorin/dispatch.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace velorin::lib {
namespace {

std::atomic<bool> g_ForcedPlain{false};

bool Decide() {
    const char* plain = std::getenv("VELORIN_FORCE_PLAIN");
    // Only the exact text "1" turns the wide build off; an unset variable or a value such as "0"
    // leaves it on.
    return ProcessorHasAvx2() && (plain == nullptr || std::string_view(plain) != "1");
}

} // namespace

bool ProcessorHasAvx2() {
#if VELORIN_WIDE_KERNELS
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

bool UseAvx2() {
    static const bool wide = Decide();
    // Read on every call, outside the cached decision, so a test can switch back; the flag can
    // veto the wide build but never enable it.
    return wide && !g_ForcedPlain.load(std::memory_order_relaxed);
}

void ForcePlainForTesting(bool plain) {
    g_ForcedPlain.store(plain, std::memory_order_relaxed);
}

} // namespace velorin::lib
