// SPDX-License-Identifier: MIT
// Which build of the vector kernels runs: the one compiled for 8-lane (AVX2) registers where the
// processor has them, or the plain one. Both do the same operations in the same order, so they
// give the same bits; the choice only changes the speed. VELORIN_FORCE_PLAIN=1 in the
// environment forces the plain build. Decided once, on first use.
#pragma once

// Marks the wide build of a kernel; on other processors it is one more plain build.
#if defined(__x86_64__) && defined(__GNUC__)
#define VELORIN_WIDE_KERNELS 1
#define VELORIN_WIDE_KERNEL __attribute__((target("avx2")))
#else
#define VELORIN_WIDE_KERNELS 0
#define VELORIN_WIDE_KERNEL
#endif

#include <utility>

namespace velorin::lib {

// Whether kernels take their wide build.
bool UseAvx2();

// Whether the processor has the wide registers at all, whatever the environment says.
bool ProcessorHasAvx2();

// One way to write a kernel: a type whose static `template <bool kWide> Run(...)` is always
// inline, written once (kWide may pick instructions of its own); Dispatch<Kernel>(wide, ...)
// compiles it for both builds and runs the one `wide` asks for (UseAvx2(), read once outside
// the loops).
#define VELORIN_KERNEL_RUN __attribute__((always_inline)) inline static

template <class Kernel, class... Args> VELORIN_WIDE_KERNEL void RunWide(Args&&... args) {
    Kernel::template Run<VELORIN_WIDE_KERNELS != 0>(std::forward<Args>(args)...);
}

template <class Kernel, class... Args> void Dispatch(bool wide, Args&&... args) {
    if (wide) {
        RunWide<Kernel>(std::forward<Args>(args)...);
        return;
    }
    Kernel::template Run<false>(std::forward<Args>(args)...);
}

// Tests compare both builds in one process: true makes UseAvx2() false from now on, false
// returns to the decision above.
void ForcePlainForTesting(bool plain);

} // namespace velorin::lib
