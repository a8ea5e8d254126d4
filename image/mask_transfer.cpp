// SPDX-License-Identifier: MIT
// Transfers between the pixels and a one-byte-per-pixel mask, and the composite over magenta.
#include "image/cimage.h"

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace velorin::image {

namespace {

// round(v * a / 255) for v, a in 0..255; 255 is odd, so no exact half arises and this equals
// (v * a + 127) / 255. Shift form so the row loop vectorises.
inline std::uint32_t MulDiv255(std::uint32_t v, std::uint32_t a) {
    const std::uint32_t t = v * a + 128;
    return (t + (t >> 8)) >> 8;
}

// Rows of a mask that hold all Width elements; 0 when the layout is out of contract, so a short
// or mis-strided mask can never be read past its end.
int CoveredRows(std::size_t maskSize, int width, int height, int maskStride) {
    if (width <= 0 || height <= 0 || maskStride < width ||
        maskSize < static_cast<std::size_t>(width)) {
        return 0;
    }
    const std::size_t rows =
        (maskSize - static_cast<std::size_t>(width)) / static_cast<std::size_t>(maskStride) + 1;
    return static_cast<int>(std::min(rows, static_cast<std::size_t>(height)));
}

// Splits rows 0..rows-1 into bands and runs body(first, last) on each, on several threads when
// the picture is large enough to repay starting them.
template <typename Body> void ForRowBands(int rows, int width, Body body) {
    constexpr std::int64_t kPixelsPerThread = 1 << 19;
    const std::int64_t pixels = static_cast<std::int64_t>(rows) * width;
    const auto hardware =
        static_cast<std::int64_t>(std::max(1U, std::thread::hardware_concurrency()));
    const auto bands = static_cast<int>(std::clamp<std::int64_t>(
        pixels / kPixelsPerThread, 1, std::min<std::int64_t>(hardware, rows)));
    if (bands <= 1) {
        body(0, rows);
        return;
    }
    std::vector<std::thread> workers;
    int first = 0;
    try {
        workers.reserve(static_cast<std::size_t>(bands - 1));
        for (int b = 1; b < bands; ++b) {
            const int last = static_cast<int>(static_cast<std::int64_t>(rows) * b / bands);
            workers.emplace_back(body, first, last);
            first = last;
        }
    } catch (...) {
        // No thread to be had: the rest of the rows run here.
    }
    body(first, rows);
    for (auto& w : workers) {
        w.join();
    }
}

} // namespace

void Cimage::GetGrayData(std::span<std::uint8_t> MaskData, int MaskStride) const {
    const int rows = CoveredRows(MaskData.size(), m_Width, m_Height, MaskStride);
    const auto width = static_cast<std::size_t>(m_Width);
    for (int y = 0; y < rows; ++y) {
        const auto row = m_Pixels.subspan(
            static_cast<std::size_t>(y) * static_cast<std::size_t>(m_Stride), 3 * width);
        const auto mask = MaskData.subspan(
            static_cast<std::size_t>(y) * static_cast<std::size_t>(MaskStride), width);
        for (std::size_t x = 0; x < width; ++x) {
            mask[x] = row[3 * x];
        }
    }
}

void Cimage::GrayToColor(std::span<const std::uint8_t> MaskData, int MaskStride) {
    const int rows = CoveredRows(MaskData.size(), m_Width, m_Height, MaskStride);
    const auto width = static_cast<std::size_t>(m_Width);
    for (int y = 0; y < rows; ++y) {
        const auto row = m_Pixels.subspan(
            static_cast<std::size_t>(y) * static_cast<std::size_t>(m_Stride), 3 * width);
        const auto mask = MaskData.subspan(
            static_cast<std::size_t>(y) * static_cast<std::size_t>(MaskStride), width);
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t v = mask[x];
            row[3 * x] = v;
            row[3 * x + 1] = v;
            row[3 * x + 2] = v;
        }
    }
}

void Cimage::ShowMask(std::span<const std::uint8_t> MaskData, int MaskStride) {
    const int rows = CoveredRows(MaskData.size(), m_Width, m_Height, MaskStride);
    const auto width = static_cast<std::size_t>(m_Width);
    const auto stride = static_cast<std::size_t>(m_Stride);
    const auto maskStride = static_cast<std::size_t>(MaskStride);
    const std::span<std::uint8_t> pixels = m_Pixels;
    ForRowBands(rows, m_Width, [=](int first, int last) {
        for (auto y = static_cast<std::size_t>(first); y < static_cast<std::size_t>(last); ++y) {
            const auto row = pixels.subspan(y * stride, 3 * width);
            const auto mask = MaskData.subspan(y * maskStride, width);
            for (std::size_t x = 0; x < width; ++x) {
                // Over magenta (255, 0, 255): (c - 255) * a + 65025 over 255 splits into
                // (255 - a) plus c * a over 255, since 255 * (255 - a) divides exactly.
                const std::uint32_t a = mask[x];
                const std::uint32_t back = 255 - a;
                row[3 * x] = static_cast<std::uint8_t>(back + MulDiv255(row[3 * x], a));
                row[3 * x + 1] = static_cast<std::uint8_t>(MulDiv255(row[3 * x + 1], a));
                row[3 * x + 2] = static_cast<std::uint8_t>(back + MulDiv255(row[3 * x + 2], a));
            }
        }
    });
}

} // namespace velorin::image
