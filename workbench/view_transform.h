// SPDX-License-Identifier: MIT
// Where a view shows its picture: display = offset + scale * image. The picture's own pixels
// counted from its top-left corner on screen are the bench's box pixels, so the workspace's
// pointer rule applies with the scale as its zoom factor.
#pragma once

namespace velorin::workbench {

struct ViewTransform {
    double Scale = 1;
    double OffsetX = 0; // pane pixels to the picture's left edge, whole
    double OffsetY = 0;

    // The picture's position in box pixels for a pane position.
    double ToBoxX(double paneX) const { return paneX - OffsetX; }

    double ToBoxY(double paneY) const { return paneY - OffsetY; }
};

// The whole picture in the pane, as large as fits, centred on whole pixels; scale 1 for an
// empty picture or pane.
ViewTransform FitToPane(int imageWidth, int imageHeight, int paneWidth, int paneHeight);

} // namespace velorin::workbench
