// SPDX-License-Identifier: MIT
// A workspace holding a synthetic picture, set up by hand so brush and pointer tests need no
// loader: every pixel has its own untouched colour, the trimap is all unknown.
#pragma once

#include "editor/workspace.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace velorin::editor::test {

struct Bgr {
    std::uint8_t b = 0, g = 0, r = 0;

    bool operator==(const Bgr&) const = default;
};

// The untouched colour of (x, y): distinct along both axes and odd/even mixed.
inline Bgr PristineColour(int x, int y) {
    return {static_cast<std::uint8_t>(x * 7 + 1), static_cast<std::uint8_t>(y * 5 + 3),
            static_cast<std::uint8_t>(x + y)};
}

inline Bgr PixelOf(const image::Cimage& img, int x, int y) {
    const auto o = static_cast<std::size_t>(y) * static_cast<std::size_t>(img.Stride()) +
                   3 * static_cast<std::size_t>(x);
    const auto px = img.Pixels();
    return {px[o], px[o + 1], px[o + 2]};
}

// Sets up ws for a width x height picture shown at zoom (display size rounded down).
inline void SetUpPicture(Workspace& ws, int width, int height, double zoom = 1.0) {
    if (!ws.m_Image->CreateNewImage(width, height)) {
        return;
    }
    auto px = ws.m_Image->Pixels();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Bgr c = PristineColour(x, y);
            const auto o =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(ws.m_Image->Stride()) +
                3 * static_cast<std::size_t>(x);
            px[o] = c.b;
            px[o + 1] = c.g;
            px[o + 2] = c.r;
        }
    }
    ws.m_Pristine = ws.m_Image->Clone();
    std::ignore = ws.m_Result.CreateNewImage(width, height);
    ws.m_Result.FillGray();
    ws.m_TrimapStride = (width + 3) & ~3;
    ws.m_Trimap.assign(
        static_cast<std::size_t>(height) * static_cast<std::size_t>(ws.m_TrimapStride), 127);
    ws.m_ZoomFactor = zoom;
    ws.m_ShowWidth = static_cast<int>(width * zoom);
    ws.m_ShowHeight = static_cast<int>(height * zoom);
    ws.PicSrc.Width = ws.m_ShowWidth;
    ws.PicSrc.Height = ws.m_ShowHeight;
    ws.PicDest.Width = ws.m_ShowWidth;
    ws.PicDest.Height = ws.m_ShowHeight;
    std::ignore = ws.PicSrc.Backing.Resize(ws.m_ShowWidth, ws.m_ShowHeight, 0, 0, 0);
    std::ignore = ws.PicDest.Backing.Resize(ws.m_ShowWidth, ws.m_ShowHeight, 0, 0, 0);
    ws.m_PenSize = 10;
}

inline std::uint8_t TrimapAt(const Workspace& ws, int x, int y) {
    return ws.m_Trimap[static_cast<std::size_t>(y) * static_cast<std::size_t>(ws.m_TrimapStride) +
                       static_cast<std::size_t>(x)];
}

inline void SetTrimap(Workspace& ws, int x, int y, std::uint8_t v) {
    ws.m_Trimap[static_cast<std::size_t>(y) * static_cast<std::size_t>(ws.m_TrimapStride) +
                static_cast<std::size_t>(x)] = v;
}

} // namespace velorin::editor::test
