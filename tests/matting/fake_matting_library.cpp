// SPDX-License-Identifier: MIT
// A stand-in matting library with a fixed, checkable answer: known pixels stay, an unknown pixel
// becomes (red byte of its image pixel + p1 * p2 * p3) mod 256. Reading the red byte at offset 2
// exposes a caller that hands over RGB instead of BGR or the wrong stride.

extern "C" __attribute__((visibility("default"))) int
AlphaMatting(const unsigned char* pixels, unsigned char* trimap, int width, int height, int stride,
             int trimapStride, int p1, int p2, int p3) {
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels + static_cast<long>(y) * stride;
        unsigned char* matte = trimap + static_cast<long>(y) * trimapStride;
        for (int x = 0; x < width; ++x) {
            if (matte[x] != 0 && matte[x] != 255) {
                matte[x] = static_cast<unsigned char>((row[3 * x + 2] + p1 * p2 * p3) & 255);
            }
        }
    }
    return 0;
}
