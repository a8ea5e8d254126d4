// SPDX-License-Identifier: MIT
#include "image/cimage.h"

#include "image/picture.h"
#include "image/screen.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace velorin::image {

// Owns one bitmap and the memory context it is selected into, and draws from that context into
// others. CreateNewImage is the one place that builds the pair; Clone and
// LoadPictureFromStdPicture go through it and then fill the pixels. m_Pointer and m_Pixels are
// views into the bitmap, so they must change whenever m_Handle does. Without a selected bitmap,
// OutPut and Render return false.
Cimage::~Cimage() {
    DisposeResource();
}

Cimage::Cimage(Cimage&& other) noexcept
    : m_Width(other.m_Width), m_Height(other.m_Height), m_Stride(other.m_Stride),
      m_Hdc(std::move(other.m_Hdc)), m_Pointer(other.m_Pointer),
      m_Handle(std::move(other.m_Handle)), m_OldBitmap(other.m_OldBitmap),
      m_Pixels(other.m_Pixels) {
    // The unique_ptr members are already empty, but the raw pointers, span and sizes were only
    // copied, so other must drop them or it would show pixels it no longer owns.
    other.Reset();
}

Cimage& Cimage::operator=(Cimage&& other) noexcept {
    if (this != &other) {
        DisposeResource();
        m_Width = other.m_Width;
        m_Height = other.m_Height;
        m_Stride = other.m_Stride;
        m_Hdc = std::move(other.m_Hdc);
        m_Pointer = other.m_Pointer;
        m_Handle = std::move(other.m_Handle);
        m_OldBitmap = other.m_OldBitmap;
        m_Pixels = other.m_Pixels;
        other.Reset();
    }
    return *this;
}

void Cimage::Reset() noexcept {
    m_Pixels = {};
    m_Width = 0;
    m_Height = 0;
    m_Handle.reset();
    m_OldBitmap = nullptr;
    m_Pointer = nullptr;
    m_Hdc.reset();
}

bool Cimage::CreateNewImage(int Width, int Height) {
    if (Width <= 0 || Height <= 0) {
        return false;
    }
    DisposeResource();
    // 64-bit so a width past the 32-bit row length fails instead of wrapping.
    const std::int64_t stride = (3 * static_cast<std::int64_t>(Width) + 3) & ~std::int64_t{3};
    if (stride > std::numeric_limits<int>::max()) {
        return false;
    }
    // Width 5 gives 15 + 3 = 18, cut to 16, the same as the bitmap's own Stride.
    m_Stride = static_cast<int>(stride);
    m_Hdc = gdi::CreateCompatibleDc();
    m_Handle = gdi::CreateDibSection(Width, Height);
    if (!m_Handle || !m_Hdc) {
        // DisposeResource returns early without a context, so a bitmap left here could outlive the
        // failed call.
        m_Handle.reset();
        return false;
    }
    m_Pointer = m_Handle->Data();
    m_OldBitmap = gdi::SelectObject(m_Hdc.get(), m_Handle.get());
    m_Height = Height;
    m_Width = Width;
    m_Pixels = std::span(m_Handle->Bits);
    return true;
}

void Cimage::DisposeResource() {
    if (!m_Hdc) {
        return;
    }
    // The bitmap leaves the context before either is freed, so the context never holds a dangling
    // pointer.
    gdi::SelectObject(m_Hdc.get(), m_OldBitmap);
    m_Hdc.reset();
    m_Handle.reset();
    m_Pixels = {};
    m_Width = 0;
    m_Height = 0;
    m_OldBitmap = nullptr;
    m_Pointer = nullptr;
}

bool Cimage::OutPut(gdi::HDC OutDC, int X, int Y, int Width, int Height, int SrcX, int SrcY,
                    std::uint32_t dwRop) const {
    if (Width == 0) {
        Width = m_Width;
    }
    if (Height == 0) {
        Height = m_Height;
    }
    return gdi::BitBlt(OutDC, X, Y, Width, Height, m_Hdc.get(), SrcX, SrcY, dwRop);
}

bool Cimage::Render(gdi::HDC DestDC, int DestX, int DestY, int DestWidth, int DestHeight, int SrcX,
                    int SrcY, int SrcWidth, int SrcHeight) const {
    if (DestWidth == 0) {
        DestWidth = m_Width;
    }
    if (DestHeight == 0) {
        DestHeight = m_Height;
    }
    // A negative start is moved to 0 without shortening the source or shifting the destination.
    if (SrcX < 0) {
        SrcX = 0;
    }
    if (SrcY < 0) {
        SrcY = 0;
    }
    if (SrcWidth == 0) {
        SrcWidth = m_Width;
    } else if (SrcWidth < 0) {
        // Both signs flip together, so StretchBlt still sees them differ or agree as before: 50
        // from -100 becomes -50 from 100, mirrored either way.
        DestWidth = -DestWidth;
        SrcWidth = -SrcWidth;
    }
    if (SrcHeight == 0) {
        SrcHeight = m_Height;
    } else if (SrcHeight < 0) {
        DestHeight = -DestHeight;
        SrcHeight = -SrcHeight;
    }
    gdi::SetStretchBltMode(DestDC, gdi::kColorOnColor);
    return gdi::StretchBlt(DestDC, DestX, DestY, DestWidth, DestHeight, m_Hdc.get(), SrcX, SrcY,
                           SrcWidth, SrcHeight, gdi::kSrcCopy);
}

void Cimage::FillGray() {
    if (!m_Pixels.empty()) {
        std::memset(m_Pixels.data(), 127, m_Pixels.size());
    }
}

Cimage Cimage::Clone() const {
    Cimage copy;
    // An empty image is 0 x 0, so creation fails and the clone is empty too. Equal sizes give
    // equal strides, so one copy covers rows and padding.
    if (copy.CreateNewImage(m_Width, m_Height) && !m_Pixels.empty()) {
        std::memcpy(copy.m_Pixels.data(), m_Pixels.data(), m_Pixels.size());
    }
    return copy;
}

std::optional<int> Cimage::HimetricToPixels(int length, bool horizontal, const Screen& screen) {
    const double t = horizontal ? screen.TwipsPerPixelX() : screen.TwipsPerPixelY();
    const std::int64_t n = 1440LL * length;
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    const double pixels = std::nearbyint(static_cast<double>(n) / 2540.0 / t);
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected
    // before the cast.
    if (!(pixels >= std::numeric_limits<std::int32_t>::min() &&
          pixels <= std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<int>(pixels);
}

bool Cimage::LoadPictureFromStdPicture(const Picture* StdPic) {
    if (StdPic == nullptr) {
        return false;
    }
    // The screen's twips per pixel: those of the screen the picture was decoded for.
    const auto w = HimetricToPixels(StdPic->Width(), true, StdPic->ForScreen());
    const auto h = HimetricToPixels(StdPic->Height(), false, StdPic->ForScreen());
    if (!w || !h || !CreateNewImage(*w, *h)) {
        return false;
    }
    // Picture rows count upwards from the bottom, so the source starts at the top edge, Height,
    // and runs down by -Height, which draws it upright.
    return StdPic->Render(m_Hdc.get(), 0, 0, *w, *h, 0, StdPic->Height(), StdPic->Width(),
                          -StdPic->Height(), nullptr);
}

} // namespace velorin::image
