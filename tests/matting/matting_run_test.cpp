// SPDX-License-Identifier: MIT
#include "matting/library_binding.h"
#include "matting/matting_run.h"
#include "tests/matting/recording_matting_library.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::matting {
namespace {

using image::Cimage;

constexpr int kWidth = 5;
constexpr int kHeight = 3;
// Three bytes longer than a row of 5 pixels, so code that takes the width for the row length reads
// padding from the second row on.
constexpr int kTrimapStride = 8;
constexpr std::uint8_t kPadding = 0xA5;

// Byte y * rowLength + column, in size_t so large pictures cannot overflow int.
std::size_t At(int y, int rowLength, int column) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(rowLength) +
           static_cast<std::size_t>(column);
}

// Copies a recorded raw buffer into a vector, so that EXPECT_EQ compares contents and length
// instead of pointers.
std::vector<std::uint8_t> Bytes(const unsigned char* data, std::size_t size) {
    const std::span<const unsigned char> bytes(data, size);
    return {bytes.begin(), bytes.end()};
}

// A 5 x 3 workspace: every pristine pixel (100, 200, 50); trimap rows background, unknown,
// foreground with padded rows holding a value the matte must not be read from.
class RunFixture : public testing::Test {
protected:
    // A failed ASSERT here ends the set-up and keeps the test body from running, so the tests can
    // rely on a loaded library and three pictures of equal size.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_Library.Load(VELORIN_RECORDING_MATTING_LIBRARY, error)) << error;
        // Makes call 0 the first call of this test; the counts and indices checked below depend on
        // it.
        ClearRecordedMattingCalls();
        SetRecordedMattingFill(-1);
        ASSERT_TRUE(m_Image.CreateNewImage(kWidth, kHeight));
        ASSERT_TRUE(m_Pristine.CreateNewImage(kWidth, kHeight));
        ASSERT_TRUE(m_Result.CreateNewImage(kWidth, kHeight));
        // Grey is 127 in every byte, which no channel of a finished foreground pixel (100, 200,
        // 50) equals, so a test can tell whether the composite has been written.
        m_Result.FillGray();
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const auto p = m_Pristine.Pixels().subspan(At(y, m_Pristine.Stride(), 3 * x), 3);
                p[0] = 100;
                p[1] = 200;
                p[2] = 50;
            }
        }
        const std::uint8_t rowValue[kHeight] = {0, 127, 255};
        m_Trimap.assign(std::size_t{kTrimapStride} * kHeight, kPadding);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                m_Trimap[At(y, kTrimapStride, x)] = rowValue[y];
            }
        }
        // Snapshots taken last, once the inputs are complete. They include the row padding, so a
        // stray write there shows up too.
        m_PristineBefore.assign(m_Pristine.Pixels().begin(), m_Pristine.Pixels().end());
        m_TrimapBefore = m_Trimap;
    }

    // Runs after a failed test as well. SetUp resets the fill but not the return value, so without
    // this a test's -6 could carry over into the next one.
    void TearDown() override {
        SetRecordedMattingFill(-1);
        SetRecordedMattingReturn(0);
    }

    RunBuffers Buffers() { return {m_Image, m_Pristine, m_Result, m_Trimap, kTrimapStride}; }

    // Returns the elapsed time, or nothing when the run refuses its buffers. The default redraw is
    // an empty function, which the run has to accept.
    std::optional<API::FixedMs> Run(const std::function<void()>& redraw = {}) {
        return RunMatting(m_Library.Function(), Buffers(), redraw);
    }

    struct Bgr {
        int b, g, r;
        bool operator==(const Bgr&) const = default;
    };

    Bgr ResultAt(int x, int y) const {
        const auto p = m_Result.Pixels().subspan(At(y, m_Result.Stride(), 3 * x), 3);
        return {p[0], p[1], p[2]};
    }

    MattingLibrary m_Library;
    Cimage m_Image;
    Cimage m_Pristine;
    Cimage m_Result;
    std::vector<std::uint8_t> m_Trimap;
    std::vector<std::uint8_t> m_PristineBefore;
    std::vector<std::uint8_t> m_TrimapBefore;
};

TEST_F(RunFixture, HandsThePristinePixelsAndAFreshTrimapCopyWithTheNineArguments) {
    ASSERT_TRUE(Run().has_value());
    ASSERT_EQ(RecordedMattingCallCount(), 1);
    const RecordedMattingCall& call = *RecordedMattingCallAt(0);
    EXPECT_EQ(call.Pixels, m_Pristine.Pointer());
    // The library writes its matte over the trimap it is given, so it must get a copy and never
    // the workspace's own buffer.
    EXPECT_NE(call.Trimap, m_Trimap.data());
    EXPECT_EQ(call.Width, kWidth);
    EXPECT_EQ(call.Height, kHeight);
    // 5 pixels of 3 bytes make 15, rounded up to a multiple of 4.
    EXPECT_EQ(call.Stride, 16);
    EXPECT_EQ(call.TrimapStride, kTrimapStride);
    EXPECT_EQ(call.P1, 4);
    EXPECT_EQ(call.P2, 5);
    EXPECT_EQ(call.P3, 5);
    EXPECT_EQ(Bytes(call.PixelCopy, call.PixelBytes), m_PristineBefore);
    EXPECT_EQ(Bytes(call.TrimapCopy, call.TrimapBytes), m_TrimapBefore);
}

TEST_F(RunFixture, UntouchedTrimapCopyIsTheMatte) {
    ASSERT_TRUE(Run().has_value());
    for (int x = 0; x < kWidth; ++x) {
        EXPECT_EQ(ResultAt(x, 0), (Bgr{255, 0, 255})) << x;   // background: magenta
        // Blue is (100 * 127 + 255 * 128) / 255 = 177.8, green 200 * 127 / 255 = 99.6 and red (50
        // * 127 + 255 * 128) / 255 = 152.9, each rounded to the nearest integer.
        EXPECT_EQ(ResultAt(x, 1), (Bgr{178, 100, 153})) << x; // unknown: 127 / 255 mix
        EXPECT_EQ(ResultAt(x, 2), (Bgr{100, 200, 50})) << x;  // foreground: the picture
    }
}

TEST_F(RunFixture, SecondRunStartsAgainFromTheUntouchedInputs) {
    // The first run overwrites its whole trimap copy with 255. Were that buffer kept for the
    // second run, the second recorded trimap would be all 255 instead of the three row values.
    SetRecordedMattingFill(255); // the library's matte: all foreground
    ASSERT_TRUE(Run().has_value());
    for (int x = 0; x < kWidth; ++x) {
        // Row 0 is background in the trimap, so seeing the picture here proves that the composite
        // uses the library's matte.
        EXPECT_EQ(ResultAt(x, 0), (Bgr{100, 200, 50})) << x;
    }
    ASSERT_TRUE(Run().has_value());
    ASSERT_EQ(RecordedMattingCallCount(), 2);
    const RecordedMattingCall& first = *RecordedMattingCallAt(0);
    const RecordedMattingCall& second = *RecordedMattingCallAt(1);
    EXPECT_EQ(second.Pixels, first.Pixels);
    EXPECT_EQ(Bytes(second.PixelCopy, second.PixelBytes), Bytes(first.PixelCopy, first.PixelBytes));
    EXPECT_EQ(Bytes(second.TrimapCopy, second.TrimapBytes), m_TrimapBefore);
    EXPECT_EQ(m_Trimap, m_TrimapBefore);
    EXPECT_TRUE(std::equal(m_PristineBefore.begin(), m_PristineBefore.end(),
                           m_Pristine.Pixels().begin(), m_Pristine.Pixels().end()));
}

TEST_F(RunFixture, OutcomeHoldsTheLibrarysReturnAndItsMatte) {
    SetRecordedMattingFill(200);
    SetRecordedMattingReturn(-6);
    RunOutcome outcome;
    // A negative library result still counts as a completed run with a time; the caller learns of
    // the error only through the outcome.
    ASSERT_TRUE(RunMatting(m_Library.Function(), Buffers(), {}, &outcome).has_value());
    EXPECT_EQ(outcome.Result, -6);
    // All 24 bytes, padding included, because the matte keeps the trimap's stride.
    EXPECT_EQ(outcome.Matte, std::vector<std::uint8_t>(m_Trimap.size(), 200));
    EXPECT_EQ(m_Trimap, m_TrimapBefore);
}

// Stamps bracket the copies, the call, the composite and the redraw.
TEST_F(RunFixture, ElapsedTimeSpansFromBeforeTheCopiesToAfterTheRedraw) {
    std::vector<std::string> events;
    std::int64_t counts[] = {10'000'000, 10'125'000}; // 1000 ms, then 1012.5 ms
    // Index of the next stamp. There are only two counts, so the run may read the clock no more
    // than twice.
    int reads = 0;
    SetClockSource({[](std::int64_t& f) {
                        f = 10'000'000;
                        return true;
                    },
                    [&](std::int64_t& c) {
                        // Each event notes the call count and the blue of a foreground pixel, 127
                        // before the composite and 100 after it, which places the stamp within the
                        // run.
                        events.push_back(
                            "stamp calls=" + std::to_string(RecordedMattingCallCount()) +
                            " result=" + std::to_string(ResultAt(0, 2).b));
                        c = counts[reads++];
                        return true;
                    },
                    [] { return 0; }});
    const auto elapsed = Run([&] {
        events.push_back("redraw calls=" + std::to_string(RecordedMattingCallCount()) +
                         " result=" + std::to_string(ResultAt(0, 2).b));
    });
    // The clock lambdas hold references to this test's locals, so the system clock goes back
    // before anything can leave the test.
    SetClockSource(SystemClockSource());
    ASSERT_TRUE(elapsed.has_value());
    // 125,000 ticks at 10,000,000 per second are 12.5 ms, so the result counts ten-thousandths of
    // a millisecond.
    EXPECT_EQ(*elapsed, 125'000);
    EXPECT_EQ(events,
              (std::vector<std::string>{"stamp calls=0 result=127", "redraw calls=1 result=100",
                                        "stamp calls=1 result=100"}));
    EXPECT_EQ(RunCaption(*elapsed, "."), "Velorin: 用时12.5ms");
}

TEST(RunFailureText, NegativeCodesOnlyWithOurLibrarysMeaning) {
    struct Case {
        int result;
        const char* text;
    };

    // Zero and positive results give no text, -1 and -4 share one meaning, and codes without a
    // known meaning, down to the smallest int, show just the number.
    for (const Case& c : {
             Case{0, ""},
             Case{1, ""},
             Case{77, ""},
             Case{-1, "处理失败：算法库返回 -1。\n参数无效。"},
             Case{-4, "处理失败：算法库返回 -4。\n参数无效。"},
             Case{-5, "处理失败：算法库返回 -5。\n图像太大。"},
             Case{-6, "处理失败：算法库返回 -6。\n内存不足。"},
             Case{-7, "处理失败：算法库返回 -7。\n算法库内部错误。"},
             Case{-8, "处理失败：算法库返回 -8。\n找不到或无法读取模型。"},
             Case{-9, "处理失败：算法库返回 -9。"},
             Case{-2147483647 - 1, "处理失败：算法库返回 -2147483648。"},
         }) {
        EXPECT_EQ(RunFailureText(c.result), c.text) << c.result;
    }
    // The library's own words follow on a line of their own.
    EXPECT_EQ(
        RunFailureText(-8, "no model: VELORIN_NET_MODEL names x"),
        "处理失败：算法库返回 -8。\n找不到或无法读取模型。\nno model: VELORIN_NET_MODEL names x");
}

TEST(RunCaption, WholeMillisecondsHaveNoPoint) {
    // 160,000 / 10,000 = 16, with the zero fraction dropped; 417 / 10,000 = 0.0417 keeps its
    // leading zero and takes the separator passed in.
    EXPECT_EQ(RunCaption(160'000, "."), "Velorin: 用时16ms");
    EXPECT_EQ(RunCaption(417, ","), "Velorin: 用时0,0417ms");
}

// Each breaks one size the run relies on; none may call the library or touch a buffer.
struct MismatchCase {
    const char* name;
    int resultWidth;
    int pristineHeight;
    // A full trimap is 8 * 3 = 24 bytes, last row's padding included, so 23 is already too short.
    std::size_t trimapBytes;
    int trimapStride;
    bool withFunction;
};

class RunMismatch : public testing::TestWithParam<MismatchCase> {};

TEST_P(RunMismatch, DoesNothing) {
    const auto& c = GetParam();
    MattingLibrary library;
    std::string error;
    ASSERT_TRUE(library.Load(VELORIN_RECORDING_MATTING_LIBRARY, error)) << error;
    ClearRecordedMattingCalls();
    Cimage img, pristine, result;
    ASSERT_TRUE(img.CreateNewImage(kWidth, kHeight));
    ASSERT_TRUE(pristine.CreateNewImage(kWidth, c.pristineHeight));
    ASSERT_TRUE(result.CreateNewImage(c.resultWidth, kHeight));
    // A known value in every byte, so the loop at the end can detect a write anywhere in the
    // result, padding included.
    result.FillGray();
    const std::vector<std::uint8_t> trimap(c.trimapBytes, 255);
    bool redrawn = false;
    const auto elapsed =
        RunMatting(c.withFunction ? library.Function() : nullptr,
                   {img, pristine, result, trimap, c.trimapStride}, [&] { redrawn = true; });
    EXPECT_FALSE(elapsed.has_value());
    EXPECT_FALSE(redrawn);
    EXPECT_EQ(RecordedMattingCallCount(), 0);
    for (const std::uint8_t b : result.Pixels()) {
        ASSERT_EQ(b, 127);
    }
}

// The first row has matching sizes and lacks only the function; each other row has the function
// and changes one size. The names become part of the test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RunMismatch,
    testing::Values(MismatchCase{"Agreeing", kWidth, kHeight, 24, 8, false}, // no function
                    MismatchCase{"ResultNarrower", kWidth - 1, kHeight, 24, 8, true},
                    MismatchCase{"PristineShorter", kWidth, kHeight - 1, 24, 8, true},
                    MismatchCase{"TrimapShortByOne", kWidth, kHeight, 23, 8, true},
                    MismatchCase{"TrimapStrideBelowWidth", kWidth, kHeight, 24, 4, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RunMatting, EmptyWorkspaceDoesNothing) {
    MattingLibrary library;
    std::string error;
    ASSERT_TRUE(library.Load(VELORIN_RECORDING_MATTING_LIBRARY, error)) << error;
    ClearRecordedMattingCalls();
    Cimage img, pristine, result;
    // The function is valid here, so only the never-created pictures and the empty trimap with
    // stride 0 can stop the run.
    EXPECT_FALSE(RunMatting(library.Function(), {img, pristine, result, {}, 0}, {}).has_value());
    EXPECT_EQ(RecordedMattingCallCount(), 0);
}

} // namespace
} // namespace velorin::matting
