// SPDX-License-Identifier: MIT
// The learned library's C entry points: the classical library's argument checks and degenerate
// trimaps, then the network on the reduced picture and the carry to full size.
#include "libvelorin/buffer_extent.h"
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

using velorin::lib::Box;
using velorin::lib::Input;
using velorin::lib::Label;
using velorin::lib::Plane;
using velorin::lib::Region;

thread_local std::string g_LastError;

constexpr std::array<VelorinParameter, 3> kParameters = {{
#define VELORIN_NET_ROW(name, meaning, minimum, maximum, value)                                    \
    {name, meaning, minimum, maximum, value},
    VELORIN_NET_PARAMETER_ROWS(VELORIN_NET_ROW)
#undef VELORIN_NET_ROW
}};

// Pixels around the unknown ones that the carry reads: the fits' windows reach a block beyond.
constexpr int kMargin = 2;

// NOLINTBEGIN(bugprone-easily-swappable-parameters): the C entry point's own signature
int Run(const unsigned char* pixels, unsigned char* trimap, int width, int height, int stride,
        int trimapStride, int p1, int p2, int p3) {
    // NOLINTEND(bugprone-easily-swappable-parameters)
    if (pixels == nullptr || trimap == nullptr) {
        g_LastError = "pixels or trimap is a null address";
        return VELORIN_ERROR_NULL;
    }
    if (width <= 0 || height <= 0) {
        g_LastError = "width or height is not positive";
        return VELORIN_ERROR_SIZE;
    }
    if (static_cast<std::int64_t>(stride) < 3 * static_cast<std::int64_t>(width)) {
        g_LastError = "stride is less than 3 * width";
        return VELORIN_ERROR_STRIDE;
    }
    if (trimapStride < width) {
        g_LastError = "trimapStride is less than width";
        return VELORIN_ERROR_TRIMAP_STRIDE;
    }
    const std::int64_t imageBytes =
        velorin::lib::Extent(height, stride, 3 * static_cast<std::int64_t>(width));
    const std::int64_t trimapBytes = velorin::lib::Extent(height, trimapStride, width);
    if (static_cast<std::int64_t>(width) * height > std::numeric_limits<std::int32_t>::max() ||
        imageBytes < 0 || trimapBytes < 0) {
        g_LastError = "the picture is too large";
        return VELORIN_ERROR_TOO_LARGE;
    }
    Input input;
    input.pixels = {pixels, static_cast<std::size_t>(imageBytes)};
    input.trimap = {trimap, static_cast<std::size_t>(trimapBytes)};
    input.width = width;
    input.height = height;
    input.stride = stride;
    input.trimapStride = trimapStride;
    const auto row = [&](int y) {
        return std::span(trimap, input.trimap.size())
            .subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(trimapStride),
                     static_cast<std::size_t>(width));
    };
    const auto unknown = [](unsigned char v) { return v != 0 && v != 255; };
    std::int64_t foreground = 0;
    std::int64_t background = 0;
    Box box{width, height, -1, -1}; // bounds of the unknown pixels, none while x1 < 0
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char v = row(y)[static_cast<std::size_t>(x)];
            foreground += v == 255 ? 1 : 0;
            background += v == 0 ? 1 : 0;
            if (unknown(v)) {
                box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x),
                       std::max(box.y1, y)};
            }
        }
    }
    if (box.x1 < 0) {
        return VELORIN_OK; // nothing unknown: the trimap already is the matte
    }
    if (foreground == 0 && background == 0) {
        return VELORIN_NOTHING_KNOWN;
    }
    if (foreground == 0 || background == 0) {
        const unsigned char fill = foreground == 0 ? 0 : 255;
        for (int y = box.y0; y <= box.y1; ++y) {
            for (unsigned char& v : row(y)) {
                v = unknown(v) ? fill : v;
            }
        }
        return VELORIN_OK;
    }
    const int workingSize =
        256 * std::clamp(p1, VELORIN_NET_WORKING_SIZE_MIN, VELORIN_NET_WORKING_SIZE_MAX);
    velorin::net::CarrySettings carry;
    carry.refineIterations = std::clamp(p2, VELORIN_NET_REFINE_MIN, VELORIN_NET_REFINE_MAX);
    carry.snap =
        static_cast<float>(std::clamp(p3, VELORIN_NET_SNAP_MIN, VELORIN_NET_SNAP_MAX)) / 255.0f;
    const int factor = (std::max(width, height) + workingSize - 1) / workingSize;

    const velorin::lib::Level reduced = velorin::net::ReducePicture(input, factor);
    const int rw = reduced.labels.Width();
    const int rh = reduced.labels.Height();
    torch::Tensor alpha;
    if (!velorin::net::RunModel(velorin::net::NetworkInput(reduced), velorin::lib::CallThreads(),
                                alpha, g_LastError)) {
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
            coarse(x, y) =
                l == velorin::lib::kForeground
                    ? 1.0f
                    : (l == velorin::lib::kBackground
                           ? 0.0f
                           : values[static_cast<std::size_t>(y) * static_cast<std::size_t>(rw) +
                                    static_cast<std::size_t>(x)]);
        }
    }
    Region region;
    region.x0 = std::max(0, box.x0 - kMargin);
    region.y0 = std::max(0, box.y0 - kMargin);
    region.width = std::min(width - 1, box.x1 + kMargin) - region.x0 + 1;
    region.height = std::min(height - 1, box.y1 + kMargin) - region.y0 + 1;
    std::vector<std::uint8_t> matte;
    if (factor == 1) {
        matte.resize(static_cast<std::size_t>(region.width) *
                     static_cast<std::size_t>(region.height));
        for (int y = 0; y < region.height; ++y) {
            for (int x = 0; x < region.width; ++x) {
                matte[static_cast<std::size_t>(y) * static_cast<std::size_t>(region.width) +
                      static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>(std::nearbyint(
                        std::clamp(coarse(region.x0 + x, region.y0 + y), 0.0f, 1.0f) * 255.0f));
            }
        }
    } else {
        matte = velorin::net::CarryMatte(input, region, reduced, coarse, factor, carry);
    }
    const auto regionWidth = static_cast<std::size_t>(region.width);
    for (int ry = 0; ry < region.height; ++ry) {
        const auto out =
            row(region.y0 + ry).subspan(static_cast<std::size_t>(region.x0), regionWidth);
        const auto in =
            std::span(matte).subspan(static_cast<std::size_t>(ry) * regionWidth, regionWidth);
        for (std::size_t x = 0; x < regionWidth; ++x) {
            out[x] = unknown(out[x]) ? in[x] : out[x];
        }
    }
    return VELORIN_OK;
}

bool OutOfMemory(const c10::Error& e) {
    return std::string(e.what()).find("can't allocate memory") != std::string::npos;
}

} // namespace

extern "C" int AlphaMatting(const unsigned char* pixels, unsigned char* trimap, int width,
                            int height, int stride, int trimapStride, int p1, int p2, int p3) {
    try {
        g_LastError.clear();
        const velorin::lib::ThreadBudget budget;
        return Run(pixels, trimap, width, height, stride, trimapStride, p1, p2, p3);
    } catch (const std::bad_alloc&) {
        g_LastError = "out of memory";
        return VELORIN_ERROR_NO_MEMORY;
    } catch (const c10::Error& e) {
        const bool memory = OutOfMemory(e);
        g_LastError =
            memory ? "out of memory" : std::string("engine: ") + e.what_without_backtrace();
        return memory ? VELORIN_ERROR_NO_MEMORY : VELORIN_ERROR_INTERNAL;
    } catch (...) {
        g_LastError = "unexpected failure";
        return VELORIN_ERROR_INTERNAL;
    }
}

extern "C" const VelorinParameter* VelorinParameters(int* count) {
    if (count != nullptr) {
        *count = static_cast<int>(kParameters.size());
    }
    return kParameters.data();
}

extern "C" const char* VelorinLastError(void) {
    return g_LastError.c_str();
}
