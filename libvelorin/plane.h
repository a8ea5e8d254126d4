// SPDX-License-Identifier: MIT
// A 2-D array with a border of kPad zero cells on every side (kRightPad on the right), so that
// the 5x5 stencils of the solver read neighbours without bounds checks.
#pragma once

#include "libvelorin/working_memory.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <sys/mman.h>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velorin::lib {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kPooled = false;
#else
inline constexpr bool kPooled = true;
#endif
#else
inline constexpr bool kPooled = true;
#endif

// An allocator whose resize() leaves new elements uninitialised: for large buffers that parallel
// loops write in full, so that they also take the first-touch page faults, rather than one
// thread zeroing everything beforehand. Large buffers come from the working memory kept between
// calls (working_memory.h), but for the sanitizers, which are to see every buffer's bounds.
template <class T> struct Uninitialised : std::allocator<T> {
    Uninitialised() = default;

    template <class U> explicit Uninitialised(const Uninitialised<U>& /*other*/) noexcept {}

    T* allocate(std::size_t n) {
        if (kPooled && n >= memory::kPooledBytes / sizeof(T)) {
            if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
                throw std::bad_array_new_length();
            }
            return static_cast<T*>(memory::Take(n * sizeof(T)));
        }
        return std::allocator<T>::allocate(n);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (kPooled && n >= memory::kPooledBytes / sizeof(T)) {
            memory::Give(p, n * sizeof(T));
            return;
        }
        std::allocator<T>::deallocate(p, n);
    }

    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }

    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T> bool operator==(const Uninitialised<T>& /*a*/, const Uninitialised<T>& /*b*/) {
    return true;
}

template <class T> using UninitialisedVector = std::vector<T, Uninitialised<T>>;

// Asks the kernel to back the whole 2 MB pages within a buffer of megabytes with 2 MB pages, where
// it grants them on request without compacting memory at the fault (its defrag setting "defer"
// or "never"; Debian's default, "madvise", would stall the first touch, hundreds of milliseconds
// seen): before the buffer's first touch, so that a fresh buffer takes its faults, and a stream
// through it its TLB misses, per 2 MB rather than per 4 KB. Memory already in use stays as it is.
template <class T> void AdviseLargePages(const UninitialisedVector<T>& buffer) {
    if (!memory::LargePagesWithoutStall()) {
        return;
    }
    constexpr std::uintptr_t kPage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + kPage - 1) / kPage * kPage;
    const std::uintptr_t last = (begin + buffer.size() * sizeof(T)) / kPage * kPage;
    if (last > first) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the range's own address, page-aligned
        std::ignore = madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

inline constexpr int kPad = 2;
// Wide enough that a block of 8 pixels starting at any pixel of a row, and the 5x5
// neighbourhoods of its pixels, stay within the row's cells.
inline constexpr int kRightPad = 9;

template <class T> class Plane {
public:
    Plane() = default;

    Plane(int width, int height, T fill = T{}) { Reset(width, height, fill); }

    void Reset(int width, int height, T fill = T{}) {
        m_Width = width;
        m_Height = height;
        m_Stride = static_cast<std::ptrdiff_t>(width) + kPad + kRightPad;
        m_Data.assign(static_cast<std::size_t>(m_Stride * (static_cast<std::ptrdiff_t>(height) +
                                                           std::ptrdiff_t{2} * kPad)),
                      fill);
    }

    // The same shape as Reset, the cells left unset: for a plane that a parallel loop then
    // writes in full, border included.
    void Allocate(int width, int height) {
        m_Width = width;
        m_Height = height;
        m_Stride = static_cast<std::ptrdiff_t>(width) + kPad + kRightPad;
        m_Data.clear();
        m_Data.resize(static_cast<std::size_t>(
            m_Stride * (static_cast<std::ptrdiff_t>(height) + std::ptrdiff_t{2} * kPad)));
    }

    void Release() {
        m_Data.clear();
        m_Data.shrink_to_fit();
    }

    int Width() const { return m_Width; }

    int Height() const { return m_Height; }

    std::ptrdiff_t Stride() const { return m_Stride; }

    // Linear index of cell (x, y); x and y may lie up to kPad outside the interior (x up to
    // kRightPad beyond the right edge).
    std::ptrdiff_t Index(int x, int y) const {
        return (static_cast<std::ptrdiff_t>(y) + kPad) * m_Stride + x + kPad;
    }

    T& operator()(int x, int y) { return m_Data[static_cast<std::size_t>(Index(x, y))]; }

    const T& operator()(int x, int y) const {
        return m_Data[static_cast<std::size_t>(Index(x, y))];
    }

    std::span<T> Cells() { return m_Data; }

    std::span<const T> Cells() const { return m_Data; }

    // All cells, border included, for kernels indexed with Index().
    T* Data() { return m_Data.data(); }

    const T* Data() const { return m_Data.data(); }

private:
    int m_Width = 0;
    int m_Height = 0;
    std::ptrdiff_t m_Stride = 0;
    UninitialisedVector<T> m_Data;
};

// Pixel classes inside the working region.
enum Label : unsigned char { kBackground = 0, kForeground = 1, kUnknown = 2 };

} // namespace velorin::lib
