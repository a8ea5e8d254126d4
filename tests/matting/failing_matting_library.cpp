// SPDX-License-Identifier: MIT
// A stand-in matting library that runs out of memory on pictures of more than 8 pixels: it
// returns -6 and leaves the buffer as it was. Smaller pictures get the trimap back as the matte.
#include "libvelorin/velorin.h"

// The entry point's signature is fixed by the C interface.
extern "C" __attribute__((visibility("default"))) int
AlphaMatting(const unsigned char*, unsigned char*, int width, int height, int, int, int, int, int) {
    return static_cast<long long>(width) * height > 8 ? VELORIN_ERROR_NO_MEMORY : VELORIN_OK;
}
