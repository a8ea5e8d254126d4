// SPDX-License-Identifier: MIT
#include "matting/matting_run.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace velorin::matting {

namespace {

// The stride counts too: Prepare copies Result's pixels as one block and hands the library Image's
// stride for Pristine's pixels.
bool SameShape(const image::Cimage& a, const image::Cimage& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() && a.Stride() == b.Stride();
}

// Everything the copies and the library read must lie inside the buffers handed over.
bool SizesAgree(const RunBuffers& b) {
    const image::Cimage& img = b.Image;
    // The sign tests come first, so the casts below never turn a negative width or height into a
    // huge size.
    if (img.Width() <= 0 || img.Height() <= 0 || !SameShape(img, b.Pristine) ||
        !SameShape(img, b.Result) || b.TrimapStride < img.Width()) {
        return false;
    }
    const auto rows = static_cast<std::size_t>(img.Height());
    const auto pixelBytes = rows * static_cast<std::size_t>(img.Stride());
    // The pixel buffers must match exactly, but the trimap may be longer; Prepare copies just
    // height * TrimapStride bytes of it.
    return b.Pristine.Pixels().size() == pixelBytes && b.Result.Pixels().size() == pixelBytes &&
           b.Trimap.size() >= rows * static_cast<std::size_t>(b.TrimapStride);
}

} // namespace

bool MattingJob::Prepare(AlphaMattingFn matting, const RunBuffers& buffers, bool callElsewhere,
                         LastErrorFn lastError) {
    m_LastError = lastError;
    // Call sets the detail only after a failure, so text left from an earlier run has to go here.
    m_Detail.clear();
    if (matting == nullptr || !SizesAgree(buffers)) {
        return false;
    }
    const image::Cimage& img = buffers.Image;
    const API::FixedMs start = API::GetTimeMs();

    // The matte is made before the first copy so that a failed allocation changes nothing.
    std::vector<std::uint8_t> matte;
    try {
        matte.resize(static_cast<std::size_t>(buffers.TrimapStride) *
                     static_cast<std::size_t>(img.Height()));
    } catch (const std::bad_alloc&) {
        return false;
    }

    const auto pristine = buffers.Pristine.Pixels();
    std::memcpy(buffers.Result.Pixels().data(), pristine.data(), pristine.size());
    // The library takes the trimap and leaves its matte in this one buffer, which is why it gets a
    // copy.
    std::copy_n(buffers.Trimap.begin(), matte.size(), matte.begin());

    m_Matting = matting;
    // The job keeps the addresses of the caller's images, not of the RunBuffers, so both images
    // must live until Finish is done.
    m_Pristine = &buffers.Pristine;
    m_Result = &buffers.Result;
    m_Width = img.Width();
    m_Height = img.Height();
    m_Stride = img.Stride();
    m_TrimapStride = buffers.TrimapStride;
    m_Matte = std::move(matte);
    m_Start = start;
    m_Elsewhere = callElsewhere;
    m_Prepared = callElsewhere ? API::GetTimeMs() : start;
    return true;
}

void MattingJob::Call() {
    // GetTimeMs belongs to the window's thread; this one has its own clock.
    const auto begin = std::chrono::steady_clock::now();
    // The library reads the pristine pixels in place.
    m_Return = m_Matting(m_Pristine->Pointer(), m_Matte.data(), m_Width, m_Height, m_Stride,
                         m_TrimapStride, m_Parameters[0], m_Parameters[1], m_Parameters[2]);
    // Taken before the error text is fetched, so that fetch is not counted.
    const auto took = std::chrono::steady_clock::now() - begin;
    // The text is the calling thread's, so it is read right here.
    if (m_Return < 0 && m_LastError != nullptr) {
        // Copied into the job's own string, so Finish can hand it on from another thread.
        const char* text = m_LastError();
        m_Detail = text != nullptr ? text : "";
    }
    // One millisecond is kFixedMsScale units, so the divisor is the number of nanoseconds in one
    // unit.
    m_CallTime = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() /
                 (1'000'000 / API::kFixedMsScale);
}

API::FixedMs MattingJob::Finish(const std::function<void()>& redraw, RunOutcome* outcome) {
    const API::FixedMs finishing = m_Elsewhere ? API::GetTimeMs() : 0;
    // This must precede redraw, which would otherwise show the bare pristine copy. It also runs
    // after a negative return; callers learn of that from outcome or Returned.
    m_Result->ShowMask(m_Matte, m_TrimapStride);
    if (redraw) {
        redraw();
    }
    const API::FixedMs end = API::GetTimeMs();
    // With start 0, prepared 3, a call of 40, finishing 60 and end 65, the work is 3 + 40 + 5 =
    // 48, while the returned time is 65.
    m_WorkTime =
        m_Elsewhere ? (m_Prepared - m_Start) + m_CallTime + (end - finishing) : end - m_Start;
    if (outcome != nullptr) {
        outcome->Result = m_Return;
        // The move leaves the job without a matte, so it needs another Prepare before the next
        // Call.
        outcome->Matte = std::move(m_Matte);
        outcome->Detail = std::move(m_Detail);
    }
    return end - m_Start;
}

// Runs all three steps on the calling thread with the default parameters. No LastErrorFn is
// passed, so Detail stays empty, and a negative library return still yields a time.
std::optional<API::FixedMs> RunMatting(AlphaMattingFn matting, const RunBuffers& buffers,
                                       const std::function<void()>& redraw, RunOutcome* outcome) {
    MattingJob job;
    if (!job.Prepare(matting, buffers)) {
        return std::nullopt;
    }
    job.Call();
    return job.Finish(redraw, outcome);
}

std::string RunFailureText(int result, std::string_view detail) {
    if (result >= 0) {
        return {};
    }
    std::string text = "处理失败：算法库返回 " + std::to_string(result) + "。";
    // Takes every negative code from this one up to -1; a code that no branch knows gets just its
    // number.
    if (result >= VELORIN_ERROR_TRIMAP_STRIDE) {
        text += "\n参数无效。";
    } else if (result == VELORIN_ERROR_TOO_LARGE) {
        text += "\n图像太大。";
    } else if (result == VELORIN_ERROR_NO_MEMORY) {
        text += "\n内存不足。";
    } else if (result == VELORIN_ERROR_INTERNAL) {
        text += "\n算法库内部错误。";
    } else if (result == VELORIN_ERROR_MODEL) {
        text += "\n找不到或无法读取模型。";
    }
    if (!detail.empty()) {
        text += "\n";
        text += detail;
    }
    return text;
}

std::string RunCaption(API::FixedMs elapsed, std::string_view decimalPoint) {
    return "Velorin: 用时" + FixedMsToText(elapsed, decimalPoint) + "ms";
}

} // namespace velorin::matting
