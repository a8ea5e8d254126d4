// SPDX-License-Identifier: MIT
// A stand-in matting library with a fixed, checkable answer: known pixels stay, an unknown pixel
// becomes (red byte of its image pixel + p1 * p2 * p3) mod 256. Reading the red byte at offset 2
// exposes a caller that hands over RGB instead of BGR or the wrong stride. Built with
// VELORIN_FAKE_DELAY_MS, each call first waits that long (a slow library for live results).
#include <chrono>
#include <cstddef>
#include <span>
#include <thread>

// The entry point's signature is fixed by the C interface.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
extern "C" __attribute__((visibility("default"))) int
AlphaMatting(const unsigned char* pixels, unsigned char* trimap, int width, int height, int stride,
             int trimapStride, int p1, int p2, int p3) {
#ifdef VELORIN_FAKE_DELAY_MS
    std::this_thread::sleep_for(std::chrono::milliseconds(VELORIN_FAKE_DELAY_MS));
#endif
    const auto h = static_cast<std::size_t>(height);
    const auto s = static_cast<std::size_t>(stride);
    const auto ts = static_cast<std::size_t>(trimapStride);
    const std::span<const unsigned char> image(pixels, h * s);
    const std::span<unsigned char> matte(trimap, h * ts);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            unsigned char& m = matte[y * ts + x];
            if (m != 0 && m != 255) {
                m = static_cast<unsigned char>((image[y * s + 3 * x + 2] + p1 * p2 * p3) & 255);
            }
        }
    }
    return 0;
}

// Foreground colours with a checkable answer too: every byte of the picture inverted.
extern "C" __attribute__((visibility("default"))) int
VelorinEstimateForeground(const unsigned char* pixels, const unsigned char*, int width, int height,
                          int stride, int, unsigned char* foreground, int foregroundStride) {
    const auto h = static_cast<std::size_t>(height);
    const std::span<const unsigned char> image(pixels, h * static_cast<std::size_t>(stride));
    const std::span<unsigned char> out(foreground, h * static_cast<std::size_t>(foregroundStride));
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(width); ++i) {
            out[y * static_cast<std::size_t>(foregroundStride) + i] =
                static_cast<unsigned char>(255 - image[y * static_cast<std::size_t>(stride) + i]);
        }
    }
    return 0;
}

// NOLINTEND(bugprone-easily-swappable-parameters)
