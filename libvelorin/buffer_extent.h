// SPDX-License-Identifier: MIT
// The span of bytes a caller's row buffer covers, checked against the address space.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

namespace velorin::lib {

// Bytes from the first to the last byte a buffer of `rows` rows may use, or -1 if too large.
inline std::int64_t Extent(int rows, std::int64_t stride, std::int64_t rowBytes) {
    const std::int64_t limit = std::numeric_limits<std::ptrdiff_t>::max();
    if (rows - 1 > 0 && stride > (limit - rowBytes) / (rows - 1)) {
        return -1;
    }
    return (rows - 1) * stride + rowBytes;
}

// Whether `extent` bytes from `start` can be a buffer of this process: the end does not wrap
// around and the page of the last byte is mapped. A stride that spans beyond the address space
// (2^20 rows of 2^31 bytes reach 2^51, past the 2^47 a process has) would otherwise fault at
// the first row beyond it; the last byte is always read, so this refuses nothing that works.
inline bool Addressable(const void* start, std::int64_t extent) {
    if (extent <= 0) {
        return extent == 0;
    }
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    const auto bytes = static_cast<std::uintptr_t>(extent);
    if (first > std::numeric_limits<std::uintptr_t>::max() - (bytes - 1)) {
        return false;
    }
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t last = (first + (bytes - 1)) & ~(page - 1);
    unsigned char resident = 0;
    const int saved = errno;
    // ENOMEM: not mapped, or beyond the address space; any other failure (a sandbox that
    // forbids the call) tells nothing, and the buffer is taken as it is.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a page address for the kernel, never read
    void* const lastPage = reinterpret_cast<void*>(last);
    const bool mapped = mincore(lastPage, 1, &resident) == 0 || errno != ENOMEM;
    errno = saved;
    return mapped;
}

} // namespace velorin::lib
