// SPDX-License-Identifier: MIT
#include "workbench/cutout.h"

#include "libvelorin/velorin.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velorin::workbench {

namespace {

// Gets foreground colours for a matte, then lays them over a backdrop or packs them with the matte
// as RGBA. MakeForeground wraps EstimateForeground, whose result records where the colours came
// from, and ColourNote puts that record into words. ColoursOver and CutoutRgba take the colours
// and the matte separately, so both must belong to the same picture. Colours have 3 bytes a pixel
// in the order blue, green, red, and the matte has one; each buffer has its own stride, and
// offsets are computed in size_t so that a large picture does not overflow int.
std::size_t At(int y, int stride, std::size_t x) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) + x;
}

// Rounds to nearest in integers by comparing twice the remainder with 255. With alpha 128, colour
// 201 and under 100, n is 38428, q is 150 and the remainder 178, so the result is 151. The largest
// n, 255 * 255, divides evenly, so q + 1 never exceeds 255. Alpha 255 returns colour unchanged,
// and alpha 0 returns under.
std::uint8_t Blend(std::uint8_t alpha, std::uint8_t colour, std::uint8_t under) {
    const int n = alpha * colour + (255 - alpha) * under;
    const int q = n / 255;
    return static_cast<std::uint8_t>(2 * (n % 255) > 255 ? q + 1 : q); // no ties: 255 is odd
}

} // namespace

bool EstimateForeground(matting::EstimateForegroundFn estimate, const image::Cimage& pristine,
                        std::span<const std::uint8_t> matte, int matteStride,
                        Foreground& foreground) {
    // The clone serves both as the output buffer and as the fallback: with no entry point it
    // already holds the photo's colours and nothing more need be done.
    foreground.Colours = pristine.Clone();
    if (foreground.Colours.handle() == nullptr) {
        return false;
    }
    // Set before the early return, so that a Foreground used again does not keep the source and
    // code of an earlier call.
    foreground.Source = ColourSource::PhotoNoEntry;
    foreground.EntryResult = 0;
    if (estimate == nullptr) {
        return true;
    }
    image::Cimage& out = foreground.Colours;
    foreground.EntryResult =
        estimate(pristine.Pointer(), matte.data(), pristine.Width(), pristine.Height(),
                 pristine.Stride(), matteStride, out.Pointer(), out.Stride());
    if (foreground.EntryResult == 0) {
        foreground.Source = ColourSource::Library;
    } else {
        // Whatever the entry point left is not trusted.
        const auto from = pristine.Pixels();
        // Restores the whole buffer, since a failed call may have written part of it. The function
        // still returns true: a failing entry point costs the estimated colours, not the cut-out,
        // and EntryResult keeps the code for ColourNote.
        std::memcpy(out.Pixels().data(), from.data(), from.size());
        foreground.Source = ColourSource::PhotoEntryFailed;
    }
    return true;
}

std::optional<Foreground> MakeForeground(matting::EstimateForegroundFn estimate,
                                         const image::Cimage& pristine,
                                         std::span<const std::uint8_t> matte, int matteStride) {
    // Running out of memory shows up in two ways, a false return from a failed clone or a
    // bad_alloc, and both end as nullopt. Other exceptions pass through to the caller.
    try {
        Foreground fg;
        if (EstimateForeground(estimate, pristine, matte, matteStride, fg)) {
            return fg;
        }
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

std::string ColourNote(const Foreground& foreground) {
    if (foreground.Source == ColourSource::Library) {
        return {};
    }
    if (foreground.Source == ColourSource::PhotoNoEntry) {
        return "（算法库没有前景估计，抠图用原图的颜色）";
    }
    // Only this code gets its own wording; other failures are shown by number.
    if (foreground.EntryResult == VELORIN_ERROR_NO_MEMORY) {
        return "（前景估计内存不足。抠图用原图的颜色）";
    }
    return "（前景估计返回 " + std::to_string(foreground.EntryResult) + "，抠图用原图的颜色）";
}

void ColoursOver(const image::Cimage& colours, std::span<const std::uint8_t> matte, int matteStride,
                 Backdrop backdrop, image::Cimage& out) {
    // Taking the smaller size keeps both pictures within bounds; pixels of out beyond it stay as
    // they were.
    const int width = std::min(colours.Width(), out.Width());
    const int height = std::min(colours.Height(), out.Height());
    const auto in = colours.Pixels();
    const auto to = out.Pixels();
    // Blue, green, red of the flat backdrops.
    const std::uint8_t flat[3][3] = {{255, 0, 255}, {0, 0, 0}, {255, 255, 255}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Squares alternate by the parity of their column plus row: pixel (10, 3) lies in
            // square (1, 0), sum 1, dark; pixel (10, 9) lies in (1, 1), sum 2, light.
            const bool light = ((x / kCheckerSquare) + (y / kCheckerSquare)) % 2 == 0;
            const std::uint8_t a = matte[At(y, matteStride, static_cast<std::size_t>(x))];
            const auto c = 3 * static_cast<std::size_t>(x);
            for (std::size_t k = 0; k < 3; ++k) {
                // The rows of flat follow the order of the Backdrop enumerators. Checker comes
                // last and has no row, so it must be tested before indexing; a new flat colour
                // needs its row at the matching place.
                const std::uint8_t under = backdrop == Backdrop::Checker
                                               ? (light ? kCheckerLight : kCheckerDark)
                                               : flat[static_cast<int>(backdrop)][k];
                to[At(y, out.Stride(), c + k)] =
                    Blend(a, in[At(y, colours.Stride(), c + k)], under);
            }
        }
    }
}

void CutoutOverChecker(const image::Cimage& colours, std::span<const std::uint8_t> matte,
                       int matteStride, image::Cimage& out) {
    ColoursOver(colours, matte, matteStride, Backdrop::Checker, out);
}

std::vector<std::uint8_t> CutoutRgba(const image::Cimage& colours,
                                     std::span<const std::uint8_t> matte, int matteStride) {
    const auto width = static_cast<std::size_t>(colours.Width());
    // Output rows carry no padding whatever the input strides are: a width of 5 gives exactly 20
    // bytes a row.
    std::vector<std::uint8_t> rgba(4 * width * static_cast<std::size_t>(colours.Height()));
    const auto in = colours.Pixels();
    for (int y = 0; y < colours.Height(); ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t o = 4 * (static_cast<std::size_t>(y) * width + x);
            const std::size_t c = At(y, colours.Stride(), 3 * x);
            // Red and blue trade places here, because the input stores blue first and RGBA wants
            // red first.
            rgba[o] = in[c + 2];
            rgba[o + 1] = in[c + 1];
            rgba[o + 2] = in[c];
            rgba[o + 3] = matte[At(y, matteStride, x)];
        }
    }
    return rgba;
}

} // namespace velorin::workbench
