// SPDX-License-Identifier: MIT
#include "image/gdi.h"

#include <algorithm>
#include <functional>
#include <new>
#include <span>

namespace velorin::gdi {

// Draws in memory on 24-bit bitmaps. CreateDibSection makes a zeroed bitmap, or returns null for a
// bad size or lack of memory; a context merely points at the bitmap selected into it, which must
// therefore outlive its use there. BitBlt copies pixels one to one and StretchBlt scales and
// mirrors them; both accept only kSrcCopy and count a fully clipped picture as success. Surface
// bundles a bitmap with a context that points at it.
std::unique_ptr<Bitmap> CreateDibSection(int width, int height) noexcept {
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    const auto bytes =
        static_cast<std::uint64_t>(DibStride(width)) * static_cast<std::uint64_t>(height);
    if (3ULL * static_cast<std::uint64_t>(width) > 0x7FFFFFF0ULL || bytes > (1ULL << 40)) {
        return nullptr;
    }
    try {
        auto bmp = std::make_unique<Bitmap>();
        bmp->Width = width;
        bmp->Height = height;
        bmp->Stride = DibStride(width);
        bmp->Bits.assign(static_cast<std::size_t>(bytes), 0);
        return bmp;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

std::unique_ptr<DrawingContext> CreateCompatibleDc() noexcept {
    try {
        return std::make_unique<DrawingContext>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Hands back the previous bitmap so the caller can restore it. Selecting null leaves a context
// that both blits refuse.
HBITMAP SelectObject(HDC dc, HBITMAP bmp) noexcept {
    if (dc == nullptr) {
        return nullptr;
    }
    HBITMAP old = dc->Selected;
    dc->Selected = bmp;
    return old;
}

int SetStretchBltMode(HDC dc, int mode) noexcept {
    if (dc == nullptr) {
        return 0;
    }
    const int old = dc->StretchMode;
    dc->StretchMode = mode;
    return old;
}

namespace {

bool Usable(HDC dc) {
    return dc != nullptr && dc->Selected != nullptr && dc->Selected->Width > 0 &&
           dc->Selected->Height > 0;
}

// Source step under the centre of destination step d; both extents positive.
int SampleIndex(std::int64_t d, std::int64_t destExtent, std::int64_t srcExtent) {
    // Working in half steps finds the centre: shrinking 4 source pixels to 2 picks 1 and 3, and
    // stretching 2 to 4 picks 0, 0, 1, 1. For d below destExtent the result stays below srcExtent.
    return static_cast<int>(((2 * d + 1) * srcExtent) / (2 * destExtent));
}

} // namespace

// Clips the rectangle to both bitmaps first, then copies whole row pieces, so the source and
// destination may be the same bitmap with overlapping areas.
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY,
            std::uint32_t rop) noexcept {
    if (!Usable(dest) || !Usable(src) || rop != kSrcCopy) {
        return false;
    }
    if (width <= 0 || height <= 0) {
        return true;
    }
    const Bitmap& s = *src->Selected;
    Bitmap& d = *dest->Selected;
    // Clip the rectangle against both bitmaps in 64 bits so huge arguments cannot overflow.
    std::int64_t x0 = x, y0 = y, sx0 = srcX, sy0 = srcY, w = width, h = height;
    // Cutting off the left of the destination skips as much of the source: x = -5 with width 20
    // becomes x0 = 0, sx0 = srcX + 5 and w = 15.
    if (x0 < 0) {
        sx0 -= x0;
        w += x0;
        x0 = 0;
    }
    if (y0 < 0) {
        sy0 -= y0;
        h += y0;
        y0 = 0;
    }
    // This only moves the destination to the right, so x0 cannot turn negative again.
    if (sx0 < 0) {
        x0 -= sx0;
        w += sx0;
        sx0 = 0;
    }
    if (sy0 < 0) {
        y0 -= sy0;
        h += sy0;
        sy0 = 0;
    }
    // The right and bottom limits depend on the starting points, so they are applied once those
    // are final.
    w = std::min(
        {w, static_cast<std::int64_t>(d.Width) - x0, static_cast<std::int64_t>(s.Width) - sx0});
    h = std::min(
        {h, static_cast<std::int64_t>(d.Height) - y0, static_cast<std::int64_t>(s.Height) - sy0});
    if (w <= 0 || h <= 0) {
        return true;
    }
    // Rows run bottom-up when a blit within one bitmap moves the picture down.
    const bool upwards = &s == &d && y0 > sy0;
    // Moving rows 0 to 2 down by one within a bitmap must copy row 2 first; starting with row 0
    // would overwrite row 1 before it was read.
    for (std::int64_t i = 0; i < h; ++i) {
        const std::int64_t row = upwards ? h - 1 - i : i;
        const auto srcOff = static_cast<std::size_t>((sy0 + row) * s.Stride + 3 * sx0);
        const auto dstOff = static_cast<std::size_t>((y0 + row) * d.Stride + 3 * x0);
        const auto bytes = static_cast<std::size_t>(3 * w);
        // Overlapping bytes of one bitmap are copied in the direction that keeps them intact.
        const auto from = std::span(s.Bits).subspan(srcOff, bytes);
        const auto to = std::span(d.Bits).subspan(dstOff, bytes);
        // std::greater gives a defined order even for pointers into two different bitmaps, which a
        // plain > does not promise.
        if (std::greater<>{}(to.data(), from.data())) {
            std::copy_backward(from.begin(), from.end(), to.end());
        } else {
            std::copy(from.begin(), from.end(), to.begin());
        }
    }
    return true;
}

// NOLINTBEGIN(bugprone-easily-swappable-parameters): the platform blit's argument order
bool StretchBlt(HDC dest, int destX, int destY, int destWidth, int destHeight, HDC src, int srcX,
                int srcY, int srcWidth, int srcHeight, std::uint32_t rop) noexcept {
    // Takes one source pixel for each destination pixel, without blending. The column mapping is
    // worked out once and reused for each row.
    if (!Usable(dest) || !Usable(src) || rop != kSrcCopy) {
        // NOLINTEND(bugprone-easily-swappable-parameters)
        return false;
    }
    if (destWidth == 0 || destHeight == 0 || srcWidth == 0 || srcHeight == 0) {
        return true;
    }
    // A source extent of the opposite sign to the destination's mirrors the picture.
    const bool mirrorX = (destWidth < 0) != (srcWidth < 0);
    // Both mirror flags have to be taken before the extents are made positive below, as that step
    // discards the signs.
    const bool mirrorY = (destHeight < 0) != (srcHeight < 0);
    // Normalise both rectangles to positive extents, keeping the covered pixels.
    std::int64_t dx0 = destX, dy0 = destY, dw = destWidth, dh = destHeight;
    std::int64_t sx0 = srcX, sy0 = srcY, sw = srcWidth, sh = srcHeight;
    // A negative extent reaches back from its origin: destX = 10 with width -4 covers columns 6 to
    // 9, so dx0 becomes 6 and dw 4.
    if (dw < 0) {
        dx0 += dw;
        dw = -dw;
    }
    if (dh < 0) {
        dy0 += dh;
        dh = -dh;
    }
    if (sw < 0) {
        sx0 += sw;
        sw = -sw;
    }
    if (sh < 0) {
        sy0 += sh;
        sh = -sh;
    }
    const Bitmap& s = *src->Selected;
    Bitmap& d = *dest->Selected;
    // Clipping narrows the range of steps but leaves dw alone, so the visible part is sampled just
    // as it would be in the full picture. With dx0 = -3 the first step is 3.
    const std::int64_t colBegin = std::max<std::int64_t>(0, -dx0);
    const std::int64_t colEnd = std::min<std::int64_t>(dw, d.Width - dx0);
    const std::int64_t rowBegin = std::max<std::int64_t>(0, -dy0);
    const std::int64_t rowEnd = std::min<std::int64_t>(dh, d.Height - dy0);
    if (colBegin >= colEnd || rowBegin >= rowEnd) {
        return true;
    }
    try {
        // Allocated before any pixel is written, so a false return for lack of memory leaves the
        // destination unchanged.
        std::vector<int> srcCol(static_cast<std::size_t>(colEnd - colBegin));
        for (std::int64_t c = colBegin; c < colEnd; ++c) {
            // Mirrored with dw = 4, step 0 reads where step 3 otherwise would.
            const std::int64_t step = mirrorX ? dw - 1 - c : c;
            // A column outside the source is stored as -1, and the destination pixels it maps to
            // keep their old colour.
            const std::int64_t sx = sx0 + SampleIndex(step, dw, sw);
            srcCol[static_cast<std::size_t>(c - colBegin)] =
                (sx >= 0 && sx < s.Width) ? static_cast<int>(sx) : -1;
        }
        for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
            const std::int64_t step = mirrorY ? dh - 1 - r : r;
            const std::int64_t sy = sy0 + SampleIndex(step, dh, sh);
            // Rows that fall outside the source likewise leave the destination as it was.
            if (sy < 0 || sy >= s.Height) {
                continue;
            }
            const auto srcRow = std::span(s.Bits).subspan(static_cast<std::size_t>(sy * s.Stride),
                                                          static_cast<std::size_t>(3 * s.Width));
            auto dst = static_cast<std::size_t>((dy0 + r) * d.Stride + 3 * (dx0 + colBegin));
            // dst advances in the loop header, so a skipped pixel still moves it on by three
            // bytes.
            for (std::size_t i = 0; i < srcCol.size(); ++i, dst += 3) {
                const int sx = srcCol[i];
                if (sx < 0) {
                    continue;
                }
                const auto from = 3 * static_cast<std::size_t>(sx);
                d.Bits[dst] = srcRow[from];
                d.Bits[dst + 1] = srcRow[from + 1];
                d.Bits[dst + 2] = srcRow[from + 2];
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// colours
bool Surface::Resize(int width, int height, std::uint8_t blue, std::uint8_t green,
                     std::uint8_t red) {
    // The new bitmap is made first, so on failure the surface keeps its old size, pixels and
    // selection.
    auto bmp = CreateDibSection(width, height);
    if (!bmp) {
        return false;
    }
    // Moved into the member, whose address stays the same, so the pointer held by the context
    // remains valid.
    m_Bitmap = std::move(*bmp);
    m_Dc.Selected = &m_Bitmap;
    Clear(blue, green, red);
    return true;
}

// NOLINTBEGIN(bugprone-easily-swappable-parameters): blue, green, red, as the pixels store them
void Surface::Clear(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    // NOLINTEND(bugprone-easily-swappable-parameters)
    for (int y = 0; y < m_Bitmap.Height; ++y) {
        // Each row starts from its own stride offset, because a row may end in padding; those
        // bytes are not written here.
        auto o = static_cast<std::size_t>(y) * static_cast<std::size_t>(m_Bitmap.Stride);
        for (int x = 0; x < m_Bitmap.Width; ++x, o += 3) {
            m_Bitmap.Bits[o] = blue;
            m_Bitmap.Bits[o + 1] = green;
            m_Bitmap.Bits[o + 2] = red;
        }
    }
}

} // namespace velorin::gdi
