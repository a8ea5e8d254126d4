// SPDX-License-Identifier: MIT
// Team size for a parallel loop: a small loop runs on the calling thread alone, since a barrier
// with idle or descheduled threads costs more than the work; any other on all of the call's
// threads. Sizes in between would cost more than they save: the OpenMP runtime ends the workers
// that a smaller team leaves out and starts new ones for the next larger team (a call of 20 ms
// started a hundred threads that way). Results never depend on it.
#pragma once

#include "libvelorin/thread_budget.h"

#include <algorithm>
#include <cstddef>
#include <omp.h>

namespace velorin::lib {

// Cells of cheap per-pixel work that justify one more thread.
inline constexpr std::size_t kCellsPerThread = 16384;

inline int Team(std::size_t cells, std::size_t cellsPerThread = kCellsPerThread) {
    return cells / cellsPerThread >= 2 ? CallThreads() : 1;
}

} // namespace velorin::lib
