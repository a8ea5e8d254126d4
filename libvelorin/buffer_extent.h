// SPDX-License-Identifier: MIT
// The span of bytes a caller's row buffer covers, checked against the address space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace velorin::lib {

// Bytes from the first to the last byte a buffer of `rows` rows may use, or -1 if too large.
inline std::int64_t Extent(int rows, std::int64_t stride, std::int64_t rowBytes) {
    const std::int64_t limit = std::numeric_limits<std::ptrdiff_t>::max();
    if (rows - 1 > 0 && stride > (limit - rowBytes) / (rows - 1)) {
        return -1;
    }
    return (rows - 1) * stride + rowBytes;
}

} // namespace velorin::lib
