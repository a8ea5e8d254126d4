// SPDX-License-Identifier: MIT
// A matting input whose buffers end exactly at the last byte the library may touch, with
// sentinel bytes in every row's padding so that reads and writes past `width` show.
#pragma once

#include "libvelorin/velorin.h"

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <vector>

namespace velorin::test {

// Byte offset row * stride + column, widened before multiplying.
inline std::size_t Offset(int row, int stride, int column) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) +
           static_cast<std::size_t>(column);
}

inline constexpr std::uint8_t kSentinel = 0xA5;

// Address space reserved without memory behind it (zero pages appear where touched): a buffer
// as long as a huge row length makes it. Data() is null where the system refuses.
class SparseBuffer {
public:
    explicit SparseBuffer(std::size_t bytes) : m_Bytes(bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        m_Data = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }

    ~SparseBuffer() {
        if (m_Data != nullptr) {
            munmap(m_Data, m_Bytes);
        }
    }

    SparseBuffer(const SparseBuffer&) = delete;
    SparseBuffer& operator=(const SparseBuffer&) = delete;
    SparseBuffer(SparseBuffer&&) = delete;
    SparseBuffer& operator=(SparseBuffer&&) = delete;

    std::uint8_t* Data() const { return m_Data; }

    std::uint8_t& operator[](std::size_t i) const {
        return m_Data[i]; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    }

private:
    std::size_t m_Bytes;
    std::uint8_t* m_Data = nullptr;
};

struct MattingCase {
    int width = 0;
    int height = 0;
    int stride = 0;
    int trimapStride = 0;
    std::vector<std::uint8_t> pixels; // (height - 1) * stride + 3 * width bytes
    std::vector<std::uint8_t> trimap; // (height - 1) * trimapStride + width bytes

    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): size, then the rows' extra bytes
    MattingCase(int w, int h, int extraStride, int extraTrimapStride)
        : width(w), height(h), stride(3 * w + extraStride), trimapStride(w + extraTrimapStride),
          pixels(Offset(h - 1, stride, 3 * w), kSentinel),
          trimap(Offset(h - 1, trimapStride, w), kSentinel) {}

    std::uint8_t& Pixel(int x, int y, int channel) {
        return pixels[Offset(y, stride, 3 * x + channel)];
    }

    std::uint8_t& Tri(int x, int y) { return trimap[Offset(y, trimapStride, x)]; }

    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): position, then blue, green, red
    void SetColour(int x, int y, int blue, int green, int red) {
        Pixel(x, y, 0) = static_cast<std::uint8_t>(blue);
        Pixel(x, y, 1) = static_cast<std::uint8_t>(green);
        Pixel(x, y, 2) = static_cast<std::uint8_t>(red);
    }

    int Run(int p1 = VELORIN_DEFAULT_RAYS, int p2 = VELORIN_DEFAULT_EXPANSION_RADIUS,
            int p3 = VELORIN_DEFAULT_EXPANSION_THRESHOLD) {
        return AlphaMatting(pixels.data(), trimap.data(), width, height, stride, trimapStride, p1,
                            p2, p3);
    }
};

} // namespace velorin::test
