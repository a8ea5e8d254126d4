// SPDX-License-Identifier: MIT
#include "tests/matting/recording_matting_library.h"

#include <cstring>
#include <deque>
#include <span>
#include <vector>

// Keeps these symbols visible to dlsym and the linker even when the library is built with hidden
// visibility.
#define VELORIN_EXPORT __attribute__((visibility("default")))

namespace {

// The vectors own the bytes that Call's copy pointers refer to, so both must live and die
// together.
struct Entry {
    RecordedMattingCall Call{};
    std::vector<unsigned char> Pixels;
    std::vector<unsigned char> Trimap;
};

std::deque<Entry> g_Calls; // a deque keeps earlier entries in place as calls are added
int g_Fill = -1;
int g_Return = 0;

// A size of zero or less gives 0; cast directly, a negative one would become a huge length.
std::size_t Bytes(int rowLength, int rows) {
    return rowLength > 0 && rows > 0
               ? static_cast<std::size_t>(rowLength) * static_cast<std::size_t>(rows)
               : 0;
}

} // namespace

extern "C" {

VELORIN_EXPORT int AlphaMatting(const unsigned char* pixels, unsigned char* trimap, int width,
                                int height, int stride, int trimapStride, int p1, int p2, int p3) {
    Entry& e = g_Calls.emplace_back();
    // The copy pointers stay null here because assign below may still allocate new storage.
    e.Call = {pixels, trimap,  width, height,  stride, trimapStride, p1, p2,
              p3,     nullptr, 0,     nullptr, 0};
    if (pixels != nullptr) {
        const std::span<const unsigned char> in(pixels, Bytes(stride, height));
        e.Pixels.assign(in.begin(), in.end());
    }
    // The copy must come before the fill, or the record would show the library's own output in
    // place of what the caller handed in.
    if (trimap != nullptr) {
        const std::span<const unsigned char> in(trimap, Bytes(trimapStride, height));
        e.Trimap.assign(in.begin(), in.end());
        if (g_Fill >= 0) {
            std::memset(trimap, g_Fill, Bytes(trimapStride, height));
        }
    }
    // Taken once both vectors have their final contents, so the pointers stay good while the entry
    // exists.
    e.Call.PixelCopy = e.Pixels.data();
    e.Call.PixelBytes = e.Pixels.size();
    e.Call.TrimapCopy = e.Trimap.data();
    e.Call.TrimapBytes = e.Trimap.size();
    return g_Return;
}

VELORIN_EXPORT int RecordedMattingCallCount() {
    return static_cast<int>(g_Calls.size());
}

VELORIN_EXPORT const RecordedMattingCall* RecordedMattingCallAt(int index) {
    // The count is an int, so a negative index is turned away before the cast to size_t.
    if (index < 0 || index >= RecordedMattingCallCount()) {
        return nullptr;
    }
    return &g_Calls[static_cast<std::size_t>(index)].Call;
}

VELORIN_EXPORT void ClearRecordedMattingCalls() {
    g_Calls.clear();
}

VELORIN_EXPORT void SetRecordedMattingFill(int value) {
    g_Fill = value;
}

VELORIN_EXPORT void SetRecordedMattingReturn(int value) {
    g_Return = value;
}
}
