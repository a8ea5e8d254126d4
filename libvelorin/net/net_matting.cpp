// SPDX-License-Identifier: MIT
// The learned library's C entry points: the classical library's argument checks and degenerate
// trimaps, then the network on the reduced picture and the carry to full size.
#include "libvelorin/entry_steps.h"
#include "libvelorin/matte.h"
#include "libvelorin/net/carry.h"
#include "libvelorin/net/model_store.h"
#include "libvelorin/net/reduced_picture.h"
#include "libvelorin/net/velorin_net.h"
#include "libvelorin/parallel.h"
#include "libvelorin/thread_budget.h"

#include <algorithm>
#include <array>
#include <c10/util/Exception.h>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace {

using velorin::lib::Input;
using velorin::lib::Label;
using velorin::lib::Plane;
using velorin::lib::Region;

// Turns a picture and its trimap into a matte written over the trimap, behind a C interface.
// AlphaMatting packs its arguments and hands them to the call runner, which runs Run, perhaps more
// than once and on another thread. Run checks the arguments, settles trimaps that need no network,
// reduces the picture, runs the model and brings the result to full size. Failures come back as
// codes with a text in the packed arguments; AlphaMatting copies that text here, per thread, for
// VelorinLastError to return.
thread_local std::string g_LastError;

// The rows come from the macro list in the header. The fixed size of 3 makes a fourth row a
// compile error, while a missing row would leave a zeroed entry that VelorinParameters still
// counts.
constexpr std::array<VelorinParameter, 3> kParameters = {{
#define VELORIN_NET_ROW(name, meaning, minimum, maximum, value)                                    \
    {name, meaning, minimum, maximum, value},
    VELORIN_NET_PARAMETER_ROWS(VELORIN_NET_ROW)
#undef VELORIN_NET_ROW
}};

// Pixels around the unknown ones that the carry reads: the fits' windows reach a block beyond.
constexpr int kMargin = 2;

// The error texts of the checks the entry point shares with the classical library.
const char* ArgumentText(int code) {
    // The default case takes every code not listed above it, so a new check needs its own case to
    // get a fitting text.
    switch (code) {
    case VELORIN_ERROR_NULL:
        return "pixels or trimap is a null address";
    case VELORIN_ERROR_SIZE:
        return "width or height is not positive";
    case VELORIN_ERROR_STRIDE:
        return "stride is less than 3 * width";
    case VELORIN_ERROR_TRIMAP_STRIDE:
        return "trimapStride is less than width";
    default:
        return "the picture is too large";
    }
}

// NOLINTBEGIN(bugprone-easily-swappable-parameters): the C entry point's own signature
int Run(const unsigned char* pixels, unsigned char* trimap, int width, int height, int stride,
        int trimapStride, int p1, int p2, int p3, std::string& error) {
    // NOLINTEND(bugprone-easily-swappable-parameters)
    Input input;
    if (const int code = velorin::lib::CheckArguments(pixels, trimap, width, height, stride,
                                                      trimapStride, input);
        code != VELORIN_OK) {
        error = ArgumentText(code);
        return code;
    }
    const velorin::lib::TrimapScan scan = velorin::lib::ScanTrimap(input);
    // A true result ends the call with the code set here, before any model is looked for, so such
    // trimaps work without one installed.
    if (int code = VELORIN_OK; velorin::lib::SettleTrimap(input, scan, trimap, code)) {
        return code;
    }
    // Parameters out of range are clamped, not refused. p1 counts steps of 256 pixels: 4, if
    // within the limits, gives a working size of 1024.
    const int workingSize =
        256 * std::clamp(p1, VELORIN_NET_WORKING_SIZE_MIN, VELORIN_NET_WORKING_SIZE_MAX);
    velorin::net::CarrySettings carry;
    carry.refineIterations = std::clamp(p2, VELORIN_NET_REFINE_MIN, VELORIN_NET_REFINE_MAX);
    // p3 is given in 8-bit levels and the carry works in 0 to 1, so 5 becomes 5 / 255, about
    // 0.0196.
    carry.snap =
        static_cast<float>(std::clamp(p3, VELORIN_NET_SNAP_MIN, VELORIN_NET_SNAP_MAX)) / 255.0f;
    // Rounding up keeps the longer reduced side within the working size. For 3000 x 2000 and 1024,
    // (3000 + 1023) / 1024 gives 3 and a reduced picture of 1000 x 667; rounding down would give 2
    // and a side of 1500. A picture that already fits gets 1.
    const int factor = (std::max(width, height) + workingSize - 1) / workingSize;

    const velorin::lib::Level reduced = velorin::net::ReducePicture(input, factor);
    const int rw = reduced.labels.Width();
    const int rh = reduced.labels.Height();
    torch::Tensor alpha;
    if (!velorin::net::RunModel(velorin::net::NetworkInput(reduced), velorin::lib::CallThreads(),
                                alpha, error)) {
        return VELORIN_ERROR_MODEL;
    }
    // The reduced matte, its known pixels 0 or 1 whatever the network made of them.
    const torch::Tensor cropped = alpha[0][0].slice(0, 0, rh).slice(1, 0, rw).contiguous();
    const std::span<const float> values(cropped.data_ptr<float>(),
                                        static_cast<std::size_t>(cropped.numel()));
    Plane<float> coarse(rw, rh);
    for (int y = 0; y < rh; ++y) {
        for (int x = 0; x < rw; ++x) {
            const Label l = reduced.labels(x, y);
            const float a = values[static_cast<std::size_t>(y) * static_cast<std::size_t>(rw) +
                                   static_cast<std::size_t>(x)];
            coarse(x, y) =
                l == velorin::lib::kForeground ? 1.0f : (l == velorin::lib::kBackground ? 0.0f : a);
        }
    }
    const Region region = velorin::lib::AroundUnknown(input, scan.unknown, kMargin);
    std::vector<std::uint8_t> matte;
    // At factor 1 the reduced and full pixels coincide, so the matte is only cut to the region and
    // rounded, and the carry settings have no effect.
    if (factor == 1) {
        matte.resize(static_cast<std::size_t>(region.width) *
                     static_cast<std::size_t>(region.height));
        for (int y = 0; y < region.height; ++y) {
            for (int x = 0; x < region.width; ++x) {
                // The clamp comes before the conversion because a float outside the byte's range
                // has no defined result there.
                matte[static_cast<std::size_t>(y) * static_cast<std::size_t>(region.width) +
                      static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>(std::nearbyint(
                        std::clamp(coarse(region.x0 + x, region.y0 + y), 0.0f, 1.0f) * 255.0f));
            }
        }
    } else {
        matte = velorin::net::CarryMatte(input, region, reduced, coarse, factor, carry);
    }
    // The result is written only here, after the model has run, so a model error returns before
    // this write.
    velorin::lib::WriteMatte(input, region, matte, trimap);
    return VELORIN_OK;
}

// The engine reports a failed allocation as a general error, recognisable only by its text. If
// that wording stopped matching, a shortage would be reported as an engine error and not retried
// on fewer threads.
bool OutOfMemory(const c10::Error& e) {
    return std::string(e.what()).find("can't allocate memory") != std::string::npos;
}

} // namespace

extern "C" int AlphaMatting(const unsigned char* pixels, unsigned char* trimap, int width,
                            int height, int stride, int trimapStride, int p1, int p2, int p3) {
    // The lambda captures nothing and gets its data through a plain pointer, so everything Run
    // needs travels in this struct. It outlives the call because RunCall returns before args
    // leaves scope.
    struct Arguments {
        const unsigned char* pixels;
        unsigned char* trimap;
        int width, height, stride, trimapStride, p1, p2, p3;
        std::string error; // the call's thread's words, for the calling thread
    } args{pixels, trimap, width, height, stride, trimapStride, p1, p2, p3, {}};

    // With the classical library's budget and call runner (in a forked child on a thread of its
    // own), and again on fewer threads when memory runs out, as the classical library runs its
    // calls.
    const int code = velorin::lib::RunCall(
        [](void* context) -> int {
            Arguments& a = *static_cast<Arguments*>(context);
            // The runner may call again after a shortage, and a text from the earlier try must not
            // survive into the next.
            a.error.clear();
            try {
                return Run(a.pixels, a.trimap, a.width, a.height, a.stride, a.trimapStride, a.p1,
                           a.p2, a.p3, a.error);
            } catch (const c10::Error& e) {
                if (OutOfMemory(e)) {
                    // Rethrown as the standard exception, an engine shortage reaches the runner in
                    // the same form as any other.
                    throw std::bad_alloc();
                }
                a.error = std::string("engine: ") + e.what_without_backtrace();
                return VELORIN_ERROR_INTERNAL;
            }
        },
        &args, VELORIN_ERROR_NO_MEMORY, VELORIN_ERROR_INTERNAL);
    // The order matters: success clears an older message, a shortage has a fixed text since the
    // exception left none, and any other failure without a text still gets one.
    g_LastError = code >= 0                         ? std::string()
                  : code == VELORIN_ERROR_NO_MEMORY ? std::string("out of memory")
                  : args.error.empty()              ? std::string("unexpected failure")
                                                    : args.error;
    return code;
}

// The table is static, so the pointer stays valid and the caller must not free it. A null count is
// allowed.
extern "C" const VelorinParameter* VelorinParameters(int* count) {
    if (count != nullptr) {
        *count = static_cast<int>(kParameters.size());
    }
    return kParameters.data();
}

extern "C" const char* VelorinVersion(void) {
    return VELORIN_VERSION;
}

// The text belongs to the calling thread and is empty after a success. The pointer holds until
// that thread's next AlphaMatting call, which assigns the string again.
extern "C" const char* VelorinLastError(void) {
    return g_LastError.c_str();
}
