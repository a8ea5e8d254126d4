// SPDX-License-Identifier: MIT
#include "libvelorin/entry_steps.h"

#include "libvelorin/buffer_extent.h"
#include "libvelorin/parallel.h"
#include "libvelorin/velorin.h"

#include <algorithm>
#include <limits>

namespace velorin::lib {

namespace {

// Everything except exactly 0 and 255 counts as unknown, so 1 and 254 are as unknown as 128. The
// scan's bounds, the one-sided fill and the final write share this test and must agree on it.
bool Unknown(unsigned char v) {
    return v != 0 && v != 255;
}

// Row y of the caller's trimap, width bytes.
std::span<unsigned char> TrimapRow(const Input& input, unsigned char* trimap, int y) {
    // input.trimap is a read-only view, so writers pass the buffer again as a mutable pointer; it
    // must have the size and stride recorded in input.
    return std::span(trimap, input.trimap.size())
        .subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(input.trimapStride),
                 static_cast<std::size_t>(input.width));
}

} // namespace

// Nothing is stored in input until the last check has passed, so after an error it still holds
// what the caller put there.
int CheckArguments(const unsigned char* pixels, const unsigned char* trimap, int width, int height,
                   int stride, int trimapStride, Input& input) {
    if (pixels == nullptr || trimap == nullptr) {
        return VELORIN_ERROR_NULL;
    }
    if (width <= 0 || height <= 0) {
        return VELORIN_ERROR_SIZE;
    }
    // Widened before multiplying: a width of 800,000,000 needs 2,400,000,000 bytes a row, which
    // overflows a 32-bit int. As width is positive here, zero and negative strides fail too.
    if (static_cast<std::int64_t>(stride) < 3 * static_cast<std::int64_t>(width)) {
        return VELORIN_ERROR_STRIDE;
    }
    if (trimapStride < width) {
        return VELORIN_ERROR_TRIMAP_STRIDE;
    }
    const std::int64_t imageBytes = Extent(height, stride, 3 * static_cast<std::int64_t>(width));
    const std::int64_t trimapBytes = Extent(height, trimapStride, width);
    // Bounds the pixel count by 2,147,483,647, so 50,000 x 50,000 is refused. The negative extents
    // have to be caught before the casts to size_t below, which would turn them into huge sizes.
    if (static_cast<std::int64_t>(width) * height > std::numeric_limits<std::int32_t>::max() ||
        imageBytes < 0 || trimapBytes < 0 || !Addressable(pixels, imageBytes) ||
        !Addressable(trimap, trimapBytes)) {
        return VELORIN_ERROR_TOO_LARGE;
    }
    input.pixels = {pixels, static_cast<std::size_t>(imageBytes)};
    input.trimap = {trimap, static_cast<std::size_t>(trimapBytes)};
    input.width = width;
    input.height = height;
    input.stride = stride;
    input.trimapStride = trimapStride;
    return VELORIN_OK;
}

TrimapScan ScanTrimap(const Input& input) {
    const int width = input.width;
    std::int64_t foreground = 0;
    std::int64_t background = 0;
    // These starting values lose to any real coordinate in the min and max reductions, so rows
    // without unknown pixels leave no trace.
    int x0 = width; // bounds of the unknown pixels, none while x1 < 0
    int y0 = input.height;
    int x1 = -1;
    int y1 = -1;
    const int team = Team(static_cast<std::size_t>(width) * static_cast<std::size_t>(input.height));
#pragma omp parallel for schedule(static) num_threads(team) reduction(+ : foreground, background) \
    reduction(min : x0, y0) reduction(max : x1, y1)
    for (int y = 0; y < input.height; ++y) {
        // Counted in a pass without branches; the unknown pixels' bounds searched from both
        // ends only where the row holds any.
        const auto values = input.trimap.subspan(static_cast<std::size_t>(y) *
                                                     static_cast<std::size_t>(input.trimapStride),
                                                 static_cast<std::size_t>(width));
        int f = 0;
        int b = 0;
        for (const unsigned char v : values) {
            f += v == 255 ? 1 : 0;
            b += v == 0 ? 1 : 0;
        }
        foreground += f;
        background += b;
        // At least one unknown pixel is certain here, so neither search can run off its end.
        if (f + b < width) {
            const auto first = std::find_if(values.begin(), values.end(), Unknown);
            const auto last = std::find_if(values.rbegin(), values.rend(), Unknown);
            x0 = std::min(x0, static_cast<int>(first - values.begin()));
            // The distance to rend is one past the pixel's index: in a row of 8 whose last unknown
            // is at 5, it is 6, hence the - 1.
            x1 = std::max(x1, static_cast<int>(values.rend() - last) - 1);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    return {foreground, background, Box{x0, y0, x1, y1}};
}

// False means that both sides and some unknown pixels are present, so matting has to follow; code
// is VELORIN_OK then as well.
bool SettleTrimap(const Input& input, const TrimapScan& scan, unsigned char* trimap, int& code) {
    code = VELORIN_OK;
    if (scan.unknown.x1 < 0) {
        return true; // nothing unknown: the trimap already is the matte
    }
    // Tested before the one-sided case, which would otherwise take zero foreground as a reason to
    // fill everything with 0.
    if (scan.foreground == 0 && scan.background == 0) {
        code = VELORIN_NOTHING_KNOWN;
        return true;
    }
    if (scan.foreground == 0 || scan.background == 0) {
        // With values 0 and 128 only, foreground is 0 and each 128 becomes 0; with 255 and 128
        // only, each becomes 255.
        const unsigned char fill = scan.foreground == 0 ? 0 : 255;
        for (int y = scan.unknown.y0; y <= scan.unknown.y1; ++y) {
            for (unsigned char& v : TrimapRow(input, trimap, y)) {
                v = Unknown(v) ? fill : v;
            }
        }
        return true;
    }
    return false;
}

Region AroundUnknown(const Input& input, const Box& box, int margin) {
    Region region;
    region.x0 = std::max(0, box.x0 - margin);
    region.y0 = std::max(0, box.y0 - margin);
    // The box's ends are inclusive, hence the + 1: in a picture 100 wide, columns 5 to 20 with
    // margin 10 give x0 = 0 and width 30 - 0 + 1 = 31.
    region.width = std::min(input.width - 1, box.x1 + margin) - region.x0 + 1;
    region.height = std::min(input.height - 1, box.y1 + margin) - region.y0 + 1;
    return region;
}

void WriteMatte(const Input& input, Region region, std::span<const std::uint8_t> matte,
                unsigned char* trimap) {
    const auto regionWidth = static_cast<std::size_t>(region.width);
    const int team =
        Team(static_cast<std::size_t>(input.width) * static_cast<std::size_t>(input.height));
#pragma omp parallel for schedule(static) num_threads(team)
    for (int ry = 0; ry < region.height; ++ry) {
        // Region row 0 is picture row region.y0, while the matte is packed with no gap between
        // rows. Each iteration writes its own trimap row, so threads never share one.
        const auto out = TrimapRow(input, trimap, region.y0 + ry)
                             .subspan(static_cast<std::size_t>(region.x0), regionWidth);
        const auto in = matte.subspan(static_cast<std::size_t>(ry) * regionWidth, regionWidth);
        // Every byte stored, known ones unchanged: a select, which vectorises.
        for (std::size_t x = 0; x < regionWidth; ++x) {
            // The trimap is both mask and output: once a matte value of 0 or 255 is stored, that
            // pixel reads as known, so a second call would keep it.
            const unsigned char v = out[x];
            const unsigned char m = in[x];
            out[x] = Unknown(v) ? m : v;
        }
    }
}

} // namespace velorin::lib
