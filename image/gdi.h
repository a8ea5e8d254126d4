// SPDX-License-Identifier: MIT
// The drawing layer under Cimage and the picture boxes: the few platform drawing calls the image
// buffer is built on (device-independent bitmaps, memory drawing contexts, SelectObject, BitBlt,
// StretchBlt and the stretch mode), under the platform's own names, done here in plain C++ over
// our own pixel memory so that it runs and tests anywhere. It is a thin stand-in, not a toolkit:
// no state beyond what a bitmap or a context holds, only the constants something reads, and Qt
// meets the pixels only at the widgets' edge. Pixels are 24-bit blue-green-red, rows top-down,
// each row 3 x width rounded up to a multiple of 4 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velorin::gdi {

inline constexpr std::uint32_t kSrcCopy = 0xCC0020;
inline constexpr int kColorOnColor = 3;

inline int DibStride(int width) {
    return (3 * width + 3) & ~3;
}

// A 24-bit top-down bitmap owning its pixel memory.
struct Bitmap {
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    std::vector<std::uint8_t> Bits; // Height * Stride bytes

    std::uint8_t* Data() { return Bits.data(); }

    const std::uint8_t* Data() const { return Bits.data(); }
};

// A memory drawing context: blits read from and write into the bitmap selected into it.
struct DrawingContext {
    Bitmap* Selected = nullptr;
    int StretchMode = 0;
};

using HDC = DrawingContext*;
using HBITMAP = Bitmap*;

// Null when the pixel memory cannot be had (bad size or out of memory); never throws.
std::unique_ptr<Bitmap> CreateDibSection(int width, int height) noexcept;
std::unique_ptr<DrawingContext> CreateCompatibleDc() noexcept;

// Selects bmp into dc and returns the bitmap it held before.
HBITMAP SelectObject(HDC dc, HBITMAP bmp) noexcept;
int SetStretchBltMode(HDC dc, int mode) noexcept;

// Unscaled copy of a source rectangle; clipped to both bitmaps. False when either context
// holds no bitmap or the rop is not a plain source copy.
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY,
            std::uint32_t rop) noexcept;

// Nearest-neighbour stretch (rows and columns a reduction eliminates are dropped, never
// blended): destination pixel d of an extent D samples source s = floor((2d + 1) * S / 2D),
// the source pixel under the centre of d. A rectangle spans x .. x + extent whatever the sign
// of the extent, so x 0 with extent -100 covers the columns -100 .. -1; when the two extents of
// an axis differ in sign the picture is mirrored along it. Clipped to both bitmaps.
bool StretchBlt(HDC dest, int destX, int destY, int destWidth, int destHeight, HDC src, int srcX,
                int srcY, int srcWidth, int srcHeight, std::uint32_t rop) noexcept;

// A picture box's persistent backing image: a context with a bitmap of the box's size.
class Surface {
public:
    Surface() = default;
    ~Surface() = default;
    // The context points into this object, so it stays where it was made.
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    Surface(Surface&&) = delete;
    Surface& operator=(Surface&&) = delete;

    // Resizes the backing image and fills it with the given colour; false without memory.
    [[nodiscard]] bool Resize(int width, int height, std::uint8_t blue, std::uint8_t green,
                              std::uint8_t red);
    void Clear(std::uint8_t blue, std::uint8_t green, std::uint8_t red);

    HDC Dc() { return &m_Dc; }

    const Bitmap& Pixels() const { return m_Bitmap; }

private:
    Bitmap m_Bitmap;
    DrawingContext m_Dc{&m_Bitmap, 0};
};

} // namespace velorin::gdi
