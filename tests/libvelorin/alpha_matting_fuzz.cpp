// SPDX-License-Identifier: MIT
// libFuzzer target: sizes, row lengths, parameters and trimap bytes from the input; every call
// must keep the contract (image and padding untouched, known pixels kept, or an error code
// with the trimap untouched), and so must the foreground estimate, under the matte and under
// the input's own bytes as alpha. The input also lowers the sizes above which a picture is
// matted reduced and those of the solver's pyramid (so that the large pictures' paths run on
// these small ones), picks the plain or the wide kernels, or runs both and compares their
// bytes, and reads the solver's status into a buffer of its choosing.
#include "libvelorin/dispatch.h"
#include "libvelorin/matte.h"
#include "libvelorin/velorin.h"

#include <algorithm>
#include <cmath>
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

std::size_t At(int y, int stride, int x) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
           static_cast<std::size_t>(x);
}

// The picture and its rows' lengths, the buffers ending at their last pixel, so that any
// overrun leaves the allocation.
struct Case {
    int width = 0;
    int height = 0;
    int stride = 0;
    int trimapStride = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> trimap;
};

// Whether the kernels' plain and wide builds are both to run, and compared.
enum class Kernels { Wide, Plain, Both };

// Runs `call` once, or with each build of the kernels, which must then give the same bytes.
template <class Call> void OnKernels(Kernels kernels, Call call) {
    if (kernels == Kernels::Both && velorin::lib::ProcessorHasAvx2()) {
        velorin::lib::ForcePlainForTesting(false);
        const auto wide = call();
        velorin::lib::ForcePlainForTesting(true);
        const auto plain = call();
        velorin::lib::ForcePlainForTesting(false);
        Check(wide == plain);
        return;
    }
    velorin::lib::ForcePlainForTesting(kernels == Kernels::Plain);
    call();
    velorin::lib::ForcePlainForTesting(false);
}

// The solver's status of the last call into `capacity` entries: at most that many written,
// the rest untouched, each level in order and within the picture.
void CheckStatus(const Case& c, int rc, int capacity) {
    constexpr int kRoom = 16;
    std::vector<VelorinLevelStatus> levels(kRoom + 1);
    std::memset(levels.data(), kSentinel, levels.size() * sizeof(VelorinLevelStatus));
    const std::vector<VelorinLevelStatus> before = levels;
    const int count = VelorinSolverStatus(levels.data(), capacity);
    Check(count >= 0 && count < kRoom);
    Check(rc == VELORIN_OK || count == 0);
    Check(VelorinSolverStatus(nullptr, 0) == count);
    const int written = std::min(count, capacity);
    for (int l = 0; l < kRoom + 1; ++l) {
        const VelorinLevelStatus& s = levels[static_cast<std::size_t>(l)];
        if (l >= written) {
            Check(std::memcmp(&s, &before[static_cast<std::size_t>(l)], sizeof s) == 0);
            continue;
        }
        Check(s.level == l && s.width >= 1 && s.width <= c.width && s.height >= 1 &&
              s.height <= c.height);
        Check(s.unknown >= 0 && static_cast<std::int64_t>(s.unknown) <=
                                    static_cast<std::int64_t>(s.width) * s.height);
        Check(s.iterations >= 0 && s.threads >= 0 && !std::isnan(s.residual) && s.residual >= 0.0);
    }
}

// The foreground colours under `alpha` (laid out as the trimap): the inputs stay, the padding
// stays, and where alpha is 0 or 255 the photo's colour comes back.
std::vector<std::uint8_t> Colours(const Case& c, const std::vector<std::uint8_t>& alpha) {
    const std::vector<std::uint8_t> image = c.pixels;
    const std::vector<std::uint8_t> matte = alpha;
    std::vector<std::uint8_t> colours(c.pixels.size(), kSentinel);
    Check(VelorinEstimateForeground(c.pixels.data(), alpha.data(), c.width, c.height, c.stride,
                                    c.trimapStride, colours.data(), c.stride) == VELORIN_OK);
    Check(c.pixels == image && alpha == matte);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.stride && (y + 1 < c.height || x < 3 * c.width); ++x) {
            const std::size_t i = At(y, c.stride, x);
            if (x >= 3 * c.width) {
                Check(colours[i] == kSentinel);
                continue;
            }
            const std::uint8_t a = alpha[At(y, c.trimapStride, x / 3)];
            if (a == 0 || a == 255) {
                Check(colours[i] == c.pixels[i]);
            }
        }
    }
    return colours;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 25;
    if (size < kHeader) {
        return 0;
    }
    Case c;
    c.width = 1 + data[0] % 40;
    c.height = 1 + data[1] % 40;
    // Mostly valid row lengths; now and then one that is too short.
    const bool shortRows = data[4] % 16 == 0;
    c.stride = shortRows ? 3 * c.width - 1 - data[2] % 8 : 3 * c.width + data[2] % 8;
    c.trimapStride = c.width + data[3] % 8;
    // Byte 24: bit 0 takes the parameters from one byte each, so that every value within the
    // ranges comes up (four bytes mostly clamp to an end); bits 1-7 the solver's pyramid.
    const bool smallParameters = (data[24] & 1) != 0;
    const int p1 = smallParameters ? data[5] % (VELORIN_RAYS_MAX + 2) - 1 : ReadInt(data + 5);
    const int p2 =
        smallParameters ? data[9] % (VELORIN_EXPANSION_RADIUS_MAX + 2) - 1 : ReadInt(data + 9);
    const int p3 =
        smallParameters ? data[13] % (VELORIN_EXPANSION_THRESHOLD_MAX + 2) - 1 : ReadInt(data + 13);
    const int pyramid = data[24] >> 1;
    // Byte 17: the reduction (bits 0-1), the kernels (2-3), the trimap's values (4), the
    // status buffer's capacity (5-7); bytes 18, 19: the reduction's sizes; 20-23: a box
    // outside which every pixel is known, so that the working area can grow around it.
    const int reduction = data[17] & 3;
    const int kernelBits = (data[17] >> 2) & 3;
    const Kernels kernels = kernelBits == 1   ? Kernels::Plain
                            : kernelBits == 2 ? Kernels::Both
                                              : Kernels::Wide;
    const bool threeValued = ((data[17] >> 4) & 1) != 0;
    const int capacity = (data[17] >> 5) - 1; // -1 to 6
    const std::size_t work = 4 + std::size_t{data[18]} * 4;
    const std::size_t refine = reduction == 1   ? std::size_t{1} << 22
                               : reduction == 2 ? work
                                                : work * (1 + std::size_t{data[19]} % 8);
    velorin::lib::TestSizes sizes;
    if (reduction != 0) {
        sizes.workPixels = work;
        sizes.refinePixels = refine;
    }
    if (pyramid != 0) {
        sizes.minCoarseUnknowns = 4 * pyramid;
        sizes.minLevelSide = 4 + pyramid % 8;
    }
    velorin::lib::SetSizesForTesting(sizes);
    const int bx0 = data[20] % c.width;
    const int by0 = data[21] % c.height;
    const int bx1 = bx0 + data[22] % (c.width - bx0 + 1);
    const int by1 = by0 + data[23] % (c.height - by0 + 1);
    const std::uint8_t* body = data + kHeader;
    const std::size_t bodySize = size - kHeader;

    if (shortRows) {
        // Rejected before either buffer is read.
        std::vector<std::uint8_t> image(static_cast<std::size_t>(3 * c.width * c.height),
                                        kSentinel);
        std::vector<std::uint8_t> tri(static_cast<std::size_t>(c.trimapStride * c.height), 128);
        Check(AlphaMatting(image.data(), tri.data(), c.width, c.height, c.stride, c.trimapStride,
                           p1, p2, p3) == VELORIN_ERROR_STRIDE);
        Check(std::all_of(tri.begin(), tri.end(), [](std::uint8_t v) { return v == 128; }));
        return 0;
    }
    c.pixels.assign(At(c.height - 1, c.stride, 3 * c.width), kSentinel);
    c.trimap.assign(At(c.height - 1, c.trimapStride, c.width), kSentinel);
    std::uint32_t hash = 2166136261U;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < 3 * c.width; ++x) {
            hash = (hash ^ static_cast<std::uint32_t>(x + 7 * y)) * 16777619U;
            c.pixels[At(y, c.stride, x)] = static_cast<std::uint8_t>(hash >> 24);
        }
        for (int x = 0; x < c.width; ++x) {
            const std::uint8_t v = bodySize == 0 ? 128 : body[At(y, c.width, x) % bodySize];
            const bool inBox = x >= bx0 && x < bx1 && y >= by0 && y < by1;
            std::uint8_t t = v;
            if (!inBox) {
                t = v % 2 == 0 ? 0 : 255;
            } else if (threeValued) {
                t = v % 3 == 0 ? 0 : (v % 3 == 1 ? 255 : 128);
            }
            c.trimap[At(y, c.trimapStride, x)] = t;
        }
    }
    const std::vector<std::uint8_t> image = c.pixels;
    const std::vector<std::uint8_t> before = c.trimap;
    int rc = 0;
    OnKernels(kernels, [&] {
        c.trimap = before;
        rc = AlphaMatting(c.pixels.data(), c.trimap.data(), c.width, c.height, c.stride,
                          c.trimapStride, p1, p2, p3);
        Check(c.pixels == image);
        Check(rc == VELORIN_OK || rc == VELORIN_NOTHING_KNOWN);
        CheckStatus(c, rc, capacity);
        return c.trimap;
    });
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.trimapStride && (y + 1 < c.height || x < c.width); ++x) {
            const std::size_t i = At(y, c.trimapStride, x);
            const bool known = before[i] == 0 || before[i] == 255;
            if (x >= c.width || known || rc == VELORIN_NOTHING_KNOWN) {
                Check(c.trimap[i] == before[i]);
            }
        }
    }
    // Foreground colours under the result, and under the trimap's bytes read as alpha.
    const std::vector<std::uint8_t> matte = c.trimap;
    OnKernels(kernels, [&] { return Colours(c, matte); });
    OnKernels(kernels, [&] { return Colours(c, before); });
    velorin::lib::SetSizesForTesting({});
    return 0;
}
