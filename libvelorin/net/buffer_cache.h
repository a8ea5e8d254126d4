// SPDX-License-Identifier: MIT
// The engine's CPU buffers of a megabyte and more, kept for reuse while a network pass runs:
// such buffers come fresh from the kernel each time (above the C library's mapping threshold),
// and their page faults, serialised on the process's memory map, cost more than the arithmetic
// of the ops that fill them (a 5400 x 64 x 1800 product: 0.34 s into a fresh buffer, 0.11 s into
// a reused one, 12 times, 2 cores) and grow with the threads.
#pragma once

namespace velorin::net {

// While one lives, large buffers the engine frees are kept for its next requests of their size;
// when the last one ends, they go back to the system, so nothing is held between calls. The
// first one makes the cache the engine's CPU allocator for the process (buffers stay correct
// for any other user of the engine; outside a pass they are freed at once).
class BufferCachePass {
public:
    BufferCachePass();
    ~BufferCachePass();
    BufferCachePass(const BufferCachePass&) = delete;
    BufferCachePass& operator=(const BufferCachePass&) = delete;
    BufferCachePass(BufferCachePass&&) = delete;
    BufferCachePass& operator=(BufferCachePass&&) = delete;
};

} // namespace velorin::net
