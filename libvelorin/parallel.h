// SPDX-License-Identifier: MIT
// Team size for a parallel loop: small loops run on fewer threads, since a barrier with idle
// or descheduled threads costs more than the work. Results never depend on it.
#pragma once

#include "libvelorin/thread_budget.h"

#include <algorithm>
#include <cstddef>
#include <omp.h>

namespace velorin::lib {

// Cells of cheap per-pixel work that justify one more thread.
inline constexpr std::size_t kCellsPerThread = 16384;

inline int Team(std::size_t cells, std::size_t cellsPerThread = kCellsPerThread) {
    const std::size_t wanted = std::max<std::size_t>(1, cells / cellsPerThread);
    return static_cast<int>(std::min<std::size_t>(wanted, static_cast<std::size_t>(CallThreads())));
}

} // namespace velorin::lib
