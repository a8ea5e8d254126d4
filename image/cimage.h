// SPDX-License-Identifier: MIT
// Cimage: a 24-bit top-down blue-green-red pixel buffer with its own memory drawing context.
// Row y starts at y * Stride(); Stride() is 3 * Width() rounded up to a multiple of 4.
#pragma once

#include "image/gdi.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace velorin::image {

class Picture;
class Screen;

class Cimage {
public:
    Cimage() = default;
    ~Cimage();
    Cimage(const Cimage&) = delete;
    Cimage& operator=(const Cimage&) = delete;
    Cimage(Cimage&& other) noexcept;
    Cimage& operator=(Cimage&& other) noexcept;

    int Width() const { return m_Width; }

    int Height() const { return m_Height; }

    int Stride() const { return m_Stride; }

    std::uint8_t* Pointer() { return m_Pointer; }

    const std::uint8_t* Pointer() const { return m_Pointer; }

    gdi::HDC Hdc() const { return m_Hdc.get(); }

    gdi::HBITMAP handle() const { return m_Handle.get(); }

    // Height() * Stride() bytes; empty while there is no image.
    std::span<std::uint8_t> Pixels() { return m_Pixels; }

    std::span<const std::uint8_t> Pixels() const { return m_Pixels; }

    // False for a non-positive size (nothing changes) or when memory cannot be had (the old
    // image is released already).
    [[nodiscard]] bool CreateNewImage(int Width, int Height);
    bool OutPut(gdi::HDC OutDC, int X = 0, int Y = 0, int Width = 0, int Height = 0, int SrcX = 0,
                int SrcY = 0, std::uint32_t dwRop = gdi::kSrcCopy) const;
    bool Render(gdi::HDC DestDC, int DestX = 0, int DestY = 0, int DestWidth = 0,
                int DestHeight = 0, int SrcX = 0, int SrcY = 0, int SrcWidth = 0,
                int SrcHeight = 0) const;
    void FillGray(); // every byte 127, padding included
    Cimage Clone() const;

    // Mask transfers: MaskData holds at least (Height - 1) * MaskStride + Width bytes.
    void GetGrayData(std::span<std::uint8_t> MaskData, int MaskStride) const;
    void GrayToColor(std::span<const std::uint8_t> MaskData, int MaskStride);
    void ShowMask(std::span<const std::uint8_t> MaskData, int MaskStride); // 0 shows magenta

    void DisposeResource();
    // Makes an image of the picture's pixel size and draws the picture into it.
    [[nodiscard]] bool LoadPictureFromStdPicture(const Picture* StdPic);

    // HIMETRIC length to pixels of the screen, halves to even; nullopt when 1440 * length or the
    // result leaves the 32-bit range.
    static std::optional<int> HimetricToPixels(int length, bool horizontal, const Screen& screen);

private:
    void Reset() noexcept;

    int m_Width = 0;
    int m_Height = 0;
    int m_Stride = 0;
    std::unique_ptr<gdi::DrawingContext> m_Hdc;
    std::uint8_t* m_Pointer = nullptr;
    std::unique_ptr<gdi::Bitmap> m_Handle;
    gdi::HBITMAP m_OldBitmap = nullptr;
    std::span<std::uint8_t> m_Pixels;
};

} // namespace velorin::image
