// SPDX-License-Identifier: MIT
// Where the OpenMP runtime's new workers run. Linux often puts a new thread on the
// processor of the thread that started it and leaves it there until a scheduler tick (4 ms) or
// the load balancer moves it, while the starter spins in the runtime's barrier for it: a first
// call of 20 ms took up to 60 on two idle processors that way.
#pragma once

namespace velorin::lib {

using RegionStart = void (*)(void (*fn)(void*), void* data, unsigned threads, unsigned flags);

// Starts, through `start`, a region of `team` threads on a pool that has `workers` workers so
// far (team > workers + 1), with the new ones spread over the processors of the mask. A helper
// thread, which ends before this returns, is used only when `helperMayStart`: where a process or
// address-space limit is in reach, its start could take what the runtime's own threads need.
// NOLINTBEGIN(bugprone-easily-swappable-parameters): the runtime's entry, then the team's sizes
void StartGrowingRegion(RegionStart start, void (*fn)(void*), void* data, unsigned team,
                        unsigned workers, unsigned flags, bool helperMayStart);
// NOLINTEND(bugprone-easily-swappable-parameters)

} // namespace velorin::lib
