// SPDX-License-Identifier: MIT
// The process command as plain C++: the timed call of AlphaMatting and the composite.
#pragma once

#include "image/cimage.h"
#include "libvelorin/velorin.h"
#include "matting/get_time_ms.h"
#include "matting/library_binding.h"

#include <array>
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
    std::string Detail;              // after a failure, the library's own words, if it has any
};

// One run in three steps, so that the library call can go to another thread: Prepare and
// Finish on the window's thread, Call on any (it reads only the pristine pixels, which must stay
// unchanged until it returns, and writes only the job's own matte).
class MattingJob {
public:
    // Checks the sizes, allocates the matte, starts the clock, copies the pristine pixels into
    // Result and the trimap into the matte. False, having done nothing, when there is no
    // function, the sizes disagree or the matte cannot be allocated. callElsewhere: Call will
    // run on another thread, so the clock is read at the ends of Prepare and Finish too.
    // lastError: the library's VelorinLastError, read on the calling thread after a failure.
    [[nodiscard]] bool Prepare(AlphaMattingFn matting, const RunBuffers& buffers,
                               bool callElsewhere = false, LastErrorFn lastError = nullptr);

    // p1, p2, p3 of the library call; the bench's 4, 5, 5 unless set before Call.
    void SetParameters(const std::array<int, 3>& parameters) { m_Parameters = parameters; }

    const std::array<int, 3>& Parameters() const { return m_Parameters; }

    // The library call; it times itself, so the wait before Finish is no part of the run.
    void Call();
    // Composites Result with the matte, calls redraw and moves the return value and the matte
    // into outcome. Returns the elapsed time from Prepare's start to redraw's end.
    API::FixedMs Finish(const std::function<void()>& redraw, RunOutcome* outcome);

    // The run's own time: with callElsewhere Prepare, the call and Finish without the waits
    // between them, else Finish's result. Valid after Finish.
    API::FixedMs WorkTime() const { return m_WorkTime; }

    // AlphaMatting's return value, once Call has returned.
    int Returned() const { return m_Return; }

private:
    AlphaMattingFn m_Matting = nullptr;
    LastErrorFn m_LastError = nullptr;
    std::string m_Detail;
    const image::Cimage* m_Pristine = nullptr;
    image::Cimage* m_Result = nullptr;
    int m_Width = 0;
    int m_Height = 0;
    int m_Stride = 0;
    int m_TrimapStride = 0;
    std::vector<std::uint8_t> m_Matte;
    int m_Return = 0;
    std::array<int, 3> m_Parameters = {VELORIN_DEFAULT_RAYS, VELORIN_DEFAULT_EXPANSION_RADIUS,
                                       VELORIN_DEFAULT_EXPANSION_THRESHOLD};
    bool m_Elsewhere = false;
    API::FixedMs m_Start = 0;
    API::FixedMs m_Prepared = 0;
    API::FixedMs m_CallTime = 0;
    API::FixedMs m_WorkTime = 0;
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
// then on a new line what our library means by N where it is one of its codes, and on another
// the library's own words (detail) where it gave any. "" for zero and positive values, which
// are results (a library not ours may return anything there).
std::string RunFailureText(int result, std::string_view detail = {});

// "Velorin: 用时" + elapsed + "ms".
std::string RunCaption(API::FixedMs elapsed, std::string_view decimalPoint);

} // namespace velorin::matting
