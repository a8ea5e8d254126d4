// SPDX-License-Identifier: MIT
// A test matting library that records every AlphaMatting call: its nine arguments and copies of
// the pixels and trimap it was handed. It leaves the buffer as it is unless told to fill it.
#pragma once

#include <cstddef>

extern "C" {

struct RecordedMattingCall {
    const unsigned char* Pixels;
    const unsigned char* Trimap;
    int Width;
    int Height;
    int Stride;
    int TrimapStride;
    int P1;
    int P2;
    int P3;
    const unsigned char* PixelCopy; // Stride * Height bytes as they were on entry
    std::size_t PixelBytes;
    const unsigned char* TrimapCopy; // TrimapStride * Height bytes as they were on entry
    std::size_t TrimapBytes;
};

int RecordedMattingCallCount();
// Null past the last call; stays valid until ClearRecordedMattingCalls.
const RecordedMattingCall* RecordedMattingCallAt(int index);
void ClearRecordedMattingCalls();
// 0..255: every later call overwrites the matte (padding included) with value; -1 leaves it.
void SetRecordedMattingFill(int value);
// What every later call returns; 0 at start.
void SetRecordedMattingReturn(int value);
}
