// SPDX-License-Identifier: MIT
// The solver's report of the last call as benchmark counters: iterations and final relative
// residual per pyramid level (L0 the full resolution), so that a change's effect on
// convergence shows beside its speed.
#pragma once

#include "libvelorin/velorin.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <span>

namespace velorin::test {

inline void AddSolverCounters(benchmark::State& state, std::span<const VelorinLevelStatus> levels) {
    for (const VelorinLevelStatus& l : levels) {
        std::array<char, 32> name{};
        std::snprintf(name.data(), name.size(), "L%d_iterations", l.level);
        state.counters[name.data()] = l.iterations;
        std::snprintf(name.data(), name.size(), "L%d_residual", l.level);
        state.counters[name.data()] = l.residual;
    }
}

} // namespace velorin::test
