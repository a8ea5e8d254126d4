// SPDX-License-Identifier: MIT
// A decoded picture: pixels plus a size in HIMETRIC (hundredths of a millimetre), computed with
// the screen's twips per pixel so that converting it back gives the pixel size exactly.
#pragma once

#include "image/gdi.h"
#include "image/screen.h"

namespace velorin::image {

class Picture {
public:
    // Takes the decoded pixels; the HIMETRIC size follows from the screen's resolution.
    explicit Picture(gdi::Bitmap pixels, const Screen& screen = Screen{});

    int Width() const { return m_HimetricWidth; } // HIMETRIC

    int Height() const { return m_HimetricHeight; } // HIMETRIC

    const gdi::Bitmap& Pixels() const { return m_Pixels; }

    // The screen the picture was decoded for.
    const Screen& ForScreen() const { return m_Screen; }

    // Draws the source rectangle (HIMETRIC, y axis upwards from the bottom edge) stretched into
    // the destination rectangle (pixels) of dc. bounds must be null (no metafiles here).
    bool Render(gdi::HDC dc, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc, int cySrc,
                const void* bounds) const;

private:
    gdi::Bitmap m_Pixels;
    Screen m_Screen;
    int m_HimetricWidth = 0;
    int m_HimetricHeight = 0;
};

} // namespace velorin::image
