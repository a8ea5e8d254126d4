// SPDX-License-Identifier: MIT
// A loadable library that lacks the matting entry point.

extern "C" __attribute__((visibility("default"))) int NotAlphaMatting() {
    return 0;
}
