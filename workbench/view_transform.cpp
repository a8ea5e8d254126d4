// SPDX-License-Identifier: MIT
#include "workbench/view_transform.h"

#include <algorithm>
#include <cmath>

namespace velorin::workbench {

// Scales by the tighter of the two ratios and floors the offsets to whole pixels: 400 x 200 in a
// pane of 800 x 501 gives scale 2, OffsetX 0 and OffsetY floor(101 / 2) = 50.
ViewTransform FitToPane(int imageWidth, int imageHeight, int paneWidth, int paneHeight) {
    ViewTransform t;
    if (imageWidth <= 0 || imageHeight <= 0 || paneWidth <= 0 || paneHeight <= 0) {
        return t;
    }
    t.Scale = std::min(static_cast<double>(paneWidth) / imageWidth,
                       static_cast<double>(paneHeight) / imageHeight);
    t.OffsetX = std::floor((paneWidth - imageWidth * t.Scale) / 2);
    t.OffsetY = std::floor((paneHeight - imageHeight * t.Scale) / 2);
    return t;
}

} // namespace velorin::workbench
