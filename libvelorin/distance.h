// SPDX-License-Identifier: MIT
#pragma once

#include "libvelorin/plane.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velorin::lib {
namespace distance {

// 16 cells of a row in one vector: SSE2, which every x86-64 processor has.
using Bytes = std::uint8_t __attribute__((vector_size(16)));
inline constexpr int kLanes = 16;

inline Bytes Min(Bytes a, Bytes b) {
    return a < b ? a : b;
}

// a + k lane by lane, capped at 255 (k <= 255 in every lane).
inline Bytes AddCapped(Bytes a, Bytes k) {
    return Min(a, Bytes{} + 255 - k) + k;
}

// Lanes moved n places towards the row's end (up) or its start (down), 255 shifted in: one
// byte shift of the whole register where the processor has it.
template <bool up, int n> Bytes Shift(Bytes a) {
    static_assert(n > 0 && n < kLanes);
    Bytes b{};
    for (int i = 0; i < kLanes; ++i) {
        const int from = up ? i - n : i + n;
        b[i] = from < 0 || from >= kLanes ? 255 : 0;
    }
#if defined(__SSE2__)
    const __m128i bits = std::bit_cast<__m128i>(a);
    return std::bit_cast<Bytes>(up ? _mm_slli_si128(bits, n) : _mm_srli_si128(bits, n)) | b;
#else
    for (int i = 0; i < kLanes; ++i) {
        const int from = up ? i - n : i + n;
        b[i] = from < 0 || from >= kLanes ? b[i] : a[from];
    }
    return b;
#endif
}

// The chain row[x] = min(v[x], row[x - 1] + 1) over 16 cells at once, with `edge` the cell
// before the first (up), or row[x] = min(v[x], row[x + 1] + 1) with `edge` the cell after the
// last (down): the minimum of v[x -/+ k] + k over k, in steps doubling the reach.
template <bool up> Bytes Scan(Bytes v, std::uint8_t edge) {
    v = Min(v, AddCapped(Shift<up, 1>(v), Bytes{} + 1));
    v = Min(v, AddCapped(Shift<up, 2>(v), Bytes{} + 2));
    v = Min(v, AddCapped(Shift<up, 4>(v), Bytes{} + 4));
    v = Min(v, AddCapped(Shift<up, 8>(v), Bytes{} + 8));
    Bytes reach{};
    for (int i = 0; i < kLanes; ++i) {
        reach[i] = static_cast<std::uint8_t>(up ? i + 1 : kLanes - i);
    }
    return Min(v, AddCapped(Bytes{} + edge, reach));
}

inline Bytes Load(const std::uint8_t* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void Store(std::uint8_t* p, Bytes v) {
    std::memcpy(p, &v, sizeof(v));
}

} // namespace distance

// Chessboard distance of every cell of a w x h plane to the nearest matching cell, capped at
// 255, where every cell outside the plane counts as a match: for a plane covering the image, a
// lower bound on the distance to the nearest such pixel. matchRow(y, flags) sets flags[x] to 1
// where cell (x, y) matches and to 0 elsewhere; it is called once for every row, in order. Two
// raster passes; in each row the part coming from the row before and the matches are taken for
// all cells at once (vectorised), leaving only the short chain along the row.
template <class MatchRow> Plane<std::uint8_t> DistanceTo(int w, int h, MatchRow matchRow) {
    // NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic): rows within the border
    Plane<std::uint8_t> d(w, h, 0); // the border stays 0: outside the plane
    std::vector<std::uint8_t> next(static_cast<std::size_t>(w));
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(w));
    std::uint8_t* from = next.data();
    // One more than the nearest of the three cells of row `row` around each cell of the row
    // being filled, capped.
    const auto step = [&](int row) {
        const std::uint8_t* r = &d(0, row);
        for (int x = 0; x < w; ++x) {
            const int m = std::min(std::min(r[x - 1], r[x]), r[x + 1]);
            from[x] = static_cast<std::uint8_t>(std::min(m + 1, 255));
        }
    };
    for (int y = 0; y < h; ++y) {
        step(y - 1);
        matchRow(y, std::span<std::uint8_t>(flags));
        for (int x = 0; x < w; ++x) {
            from[x] = flags[static_cast<std::size_t>(x)] != 0 ? 0 : from[x];
        }
        std::uint8_t* row = &d(0, y);
        int x = 0;
        for (; x + distance::kLanes <= w; x += distance::kLanes) {
            distance::Store(row + x, distance::Scan<true>(distance::Load(from + x), row[x - 1]));
        }
        for (; x < w; ++x) {
            row[x] = static_cast<std::uint8_t>(std::min(row[x - 1] + 1, static_cast<int>(from[x])));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        step(y + 1);
        std::uint8_t* row = &d(0, y);
        int x = w - distance::kLanes;
        for (; x >= 0; x -= distance::kLanes) {
            const distance::Bytes v =
                distance::Min(distance::Load(row + x), distance::Load(from + x));
            distance::Store(row + x, distance::Scan<false>(v, row[x + distance::kLanes]));
        }
        for (x += distance::kLanes - 1; x >= 0; --x) {
            const int v = std::min(std::min(static_cast<int>(row[x]), static_cast<int>(from[x])),
                                   row[x + 1] + 1);
            row[x] = static_cast<std::uint8_t>(v);
        }
    }
    // NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    return d;
}

} // namespace velorin::lib
