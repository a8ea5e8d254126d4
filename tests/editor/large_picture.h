// SPDX-License-Identifier: MIT
// The benchmarks' 24-megapixel photograph, set up by hand in a workspace as if loaded and shown
// at 600 x 400, and the pointer path of a stroke over it.
#pragma once

#include "editor/workspace.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velorin::editor::bench {

inline constexpr int kWidth = 6000;
inline constexpr int kHeight = 4000;
inline constexpr int kShownWidth = 600;
inline constexpr int kShownHeight = 400;

inline bool SetUpLargePicture(Workspace& ws) {
    if (!ws.m_Image->CreateNewImage(kWidth, kHeight)) {
        return false;
    }
    auto px = ws.m_Image->Pixels();
    for (std::size_t i = 0; i < px.size(); ++i) {
        px[i] = static_cast<std::uint8_t>(i * 13 + i / 7);
    }
    ws.m_Pristine = ws.m_Image->Clone();
    if (!ws.m_Result.CreateNewImage(kWidth, kHeight)) {
        return false;
    }
    ws.m_Result.FillGray();
    ws.m_TrimapStride = (kWidth + 3) & ~3;
    ws.m_Trimap.assign(static_cast<std::size_t>(ws.m_TrimapStride) * kHeight, 127);
    ws.m_ZoomFactor = 0.1;
    ws.m_ShowWidth = kShownWidth;
    ws.m_ShowHeight = kShownHeight;
    ws.m_PenSize = 50;
    return ws.PicSrc.Backing.Resize(kShownWidth, kShownHeight, 255, 255, 255) && ws.HasPicture();
}

// A path bouncing inside the view in steps of exactly 30 display pixels (24 across, 18 down),
// starting at `start`.
inline std::vector<Point> Zigzag(std::size_t steps, Point start = {20, 20}) {
    std::vector<Point> path;
    Point p = start;
    int dx = 24;
    int dy = 18;
    for (std::size_t i = 0; i < steps; ++i) {
        path.push_back(p);
        if (p.x + dx < 10 || p.x + dx > kShownWidth - 10) {
            dx = -dx;
        }
        if (p.y + dy < 10 || p.y + dy > kShownHeight - 10) {
            dy = -dy;
        }
        p = {p.x + dx, p.y + dy};
    }
    return path;
}

} // namespace velorin::editor::bench
