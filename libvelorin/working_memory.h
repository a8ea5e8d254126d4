// SPDX-License-Identifier: MIT
// The large working buffers of a call, kept for the next call. Memory fresh from the kernel costs
// a page fault per 4 KB on its first touch, which made every call pay again for what the call
// before had just freed, and a first touch of memory asked for in 2 MB pages could wait for the
// kernel to compact memory (hundreds of milliseconds). So blocks of at least kPooledBytes are
// mapped here, kept when freed, and reused by later calls and by later buffers of the same call
// (a kept block is split for a smaller one and joined again with its neighbours when given
// back); a block is mapped with its pages made at once, which costs a first call less than a
// fault per page. A call's end gives back what is kept beyond the smaller of kMostKept and the
// blocks that call took, and unloading the library gives back the rest. Kept blocks are not
// given back after a pause: nothing of the library runs then to do it, and the next call would
// only make the same pages again (a bench's every run after a look at the result paid 10-20 ms
// for that). They are never advised into 2 MB pages where the kernel would compact memory at a
// fault to find them.
#pragma once

#include <cstddef>

namespace velorin::lib::memory {

inline constexpr std::size_t kPooledBytes = std::size_t{256} << 10;
inline constexpr std::size_t kMostKept = std::size_t{256} << 20;

// A block of at least `bytes` (>= kPooledBytes), aligned to a page; throws std::bad_alloc.
void* Take(std::size_t bytes);

// Gives back a block from Take with the same `bytes`.
void Give(void* block, std::size_t bytes) noexcept;

// Marks a call's start and end (for the cap); calls may overlap.
void CallStarts() noexcept;
void CallEnds() noexcept;

// Whether the kernel grants 2 MB pages on request without compacting memory at the fault.
bool LargePagesWithoutStall() noexcept;

// Bytes kept for later calls right now; for tests.
std::size_t KeptBytes() noexcept;

} // namespace velorin::lib::memory
