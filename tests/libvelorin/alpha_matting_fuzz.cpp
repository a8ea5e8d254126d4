// SPDX-License-Identifier: MIT
// libFuzzer target: sizes, row lengths, parameters and trimap bytes from the input; every call
// must keep the contract (image and padding untouched, known pixels kept, or an error code
// with the trimap untouched), and so must the foreground estimate under the matte.
#include "libvelorin/velorin.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint8_t kSentinel = 0x5A;

int ReadInt(const std::uint8_t* data) {
    std::int32_t v = 0;
    std::memcpy(&v, data, sizeof v);
    return v;
}

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 17;
    if (size < kHeader) {
        return 0;
    }
    const int width = 1 + data[0] % 40;
    const int height = 1 + data[1] % 40;
    // Mostly valid row lengths; now and then one that is too short.
    const bool shortRows = data[4] % 16 == 0;
    const int stride = shortRows ? 3 * width - 1 - data[2] % 8 : 3 * width + data[2] % 8;
    const int trimapStride = width + data[3] % 8;
    const int p1 = ReadInt(data + 5);
    const int p2 = ReadInt(data + 9);
    const int p3 = ReadInt(data + 13);
    const std::uint8_t* body = data + kHeader;
    const std::size_t bodySize = size - kHeader;

    // Exact sizes: the last row ends at its last pixel, so any overrun leaves the allocation.
    if (shortRows) {
        // Rejected before either buffer is read.
        std::vector<std::uint8_t> image(static_cast<std::size_t>(3 * width * height), kSentinel);
        std::vector<std::uint8_t> tri(static_cast<std::size_t>(trimapStride * height), 128);
        Check(AlphaMatting(image.data(), tri.data(), width, height, stride, trimapStride, p1, p2,
                           p3) == VELORIN_ERROR_STRIDE);
        Check(std::all_of(tri.begin(), tri.end(), [](std::uint8_t v) { return v == 128; }));
        return 0;
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>((height - 1) * stride + 3 * width),
                                     kSentinel);
    std::vector<std::uint8_t> trimap(static_cast<std::size_t>((height - 1) * trimapStride + width),
                                     kSentinel);
    std::uint32_t hash = 2166136261U;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < 3 * width; ++x) {
            hash = (hash ^ static_cast<std::uint32_t>(x + 7 * y)) * 16777619U;
            pixels[static_cast<std::size_t>(y * stride + x)] =
                static_cast<std::uint8_t>(hash >> 24);
        }
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * width + x);
            trimap[static_cast<std::size_t>(y * trimapStride + x)] =
                bodySize == 0 ? 128 : body[i % bodySize];
        }
    }
    const std::vector<std::uint8_t> image = pixels;
    const std::vector<std::uint8_t> before = trimap;
    const int rc =
        AlphaMatting(pixels.data(), trimap.data(), width, height, stride, trimapStride, p1, p2, p3);
    Check(pixels == image);
    Check(rc == VELORIN_OK || rc == VELORIN_NOTHING_KNOWN);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < trimapStride && (y + 1 < height || x < width); ++x) {
            const std::size_t i = static_cast<std::size_t>(y * trimapStride + x);
            const bool known = before[i] == 0 || before[i] == 255;
            if (x >= width || known || rc == VELORIN_NOTHING_KNOWN) {
                Check(trimap[i] == before[i]);
            }
        }
    }
    // Foreground colours under the result, into rows of the image's length: the inputs stay,
    // the padding stays, and where alpha is 0 or 255 the photo's colour comes back.
    const std::vector<std::uint8_t> matte = trimap;
    std::vector<std::uint8_t> colours(pixels.size(), kSentinel);
    Check(VelorinEstimateForeground(pixels.data(), trimap.data(), width, height, stride,
                                    trimapStride, colours.data(), stride) == VELORIN_OK);
    Check(pixels == image && trimap == matte);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride && (y + 1 < height || x < 3 * width); ++x) {
            const std::size_t i = static_cast<std::size_t>(y * stride + x);
            if (x >= 3 * width) {
                Check(colours[i] == kSentinel);
                continue;
            }
            const std::uint8_t a = matte[static_cast<std::size_t>(y * trimapStride + x / 3)];
            if (a == 0 || a == 255) {
                Check(colours[i] == pixels[i]);
            }
        }
    }
    return 0;
}
