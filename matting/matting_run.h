// SPDX-License-Identifier: MIT
// The process command as plain C++: the timed call of AlphaMatting and the composite.
#pragma once

#include "image/cimage.h"
#include "libvelorin/velorin.h"
#include "matting/get_time_ms.h"
#include "matting/library_binding.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::matting {

// The bench always calls with the library's defaults, 4, 5 and 5; should the table's defaults
// change, the bench's call must not change with them unnoticed.
static_assert(VELORIN_DEFAULT_RAYS == 4 && VELORIN_DEFAULT_EXPANSION_RADIUS == 5 &&
              VELORIN_DEFAULT_EXPANSION_THRESHOLD == 5);

// The buffers of the workspace that a run reads and writes; it keeps none of them.
struct RunBuffers {
    const image::Cimage& Image;           // gives width, height and stride for the library
    const image::Cimage& Pristine;        // handed to the library in place, never written
    image::Cimage& Result;                // receives the composite
    std::span<const std::uint8_t> Trimap; // copied into the matte, never passed or changed
    int TrimapStride = 0;
};

// What a run leaves besides the composite, for callers that look at the matte itself.
struct RunOutcome {
    int Result = 0;                  // AlphaMatting's return value
    std::vector<std::uint8_t> Matte; // TrimapStride bytes a row, as the library left it
};

// Copies the pristine pixels into Result and the trimap into a fresh matte, calls matting on
// them, composites Result over magenta with the matte and calls redraw. Returns the elapsed
// fixed-point milliseconds from before the first copy to after redraw, or nullopt without doing
// anything when there is no function, the sizes disagree or the matte cannot be allocated.
// outcome, when given, receives the return value and the matte after redraw.
[[nodiscard]] std::optional<API::FixedMs> RunMatting(AlphaMattingFn matting,
                                                     const RunBuffers& buffers,
                                                     const std::function<void()>& redraw,
                                                     RunOutcome* outcome = nullptr);

// The message for a run whose library call returned a negative code: "处理失败：算法库返回 N。",
// then on a new line what our library means by N where it is one of its codes. "" for zero
// and positive values, which are results (a library not ours may return anything there).
std::string RunFailureText(int result);

// "Velorin: 用时" + elapsed + "ms".
std::string RunCaption(API::FixedMs elapsed, std::string_view decimalPoint);

} // namespace velorin::matting
