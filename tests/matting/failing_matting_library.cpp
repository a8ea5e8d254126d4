// SPDX-License-Identifier: MIT
// A stand-in matting library that runs out of memory on pictures of more than 8 pixels: it
// returns -6, says so in its own words through VelorinLastError and leaves the buffer as it was.
// Smaller pictures get the trimap back as the matte.
#include "libvelorin/velorin.h"

namespace {

thread_local const char* g_LastError = "";

} // namespace

// The entry point's signature is fixed by the C interface.
extern "C" __attribute__((visibility("default"))) int
AlphaMatting(const unsigned char*, unsigned char*, int width, int height, int, int, int, int, int) {
    const bool fails = static_cast<long long>(width) * height > 8;
    g_LastError = fails ? "the stand-in fails above 8 pixels" : "";
    return fails ? VELORIN_ERROR_NO_MEMORY : VELORIN_OK;
}

extern "C" __attribute__((visibility("default"))) const char* VelorinLastError() {
    return g_LastError;
}
