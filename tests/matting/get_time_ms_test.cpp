// SPDX-License-Identifier: MIT
#include "matting/get_time_ms.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace velorin::matting {
namespace {

// Counts how often each platform operation is asked and answers with set values.
struct FakeClock {
    // When false, the frequency query fails and leaves its output untouched, like a platform
    // without a counter.
    bool HasCounter = true;
    std::int64_t Frequency = 0;
    std::int64_t Count = 0;
    bool CounterWorks = true;
    std::int32_t Ticks = 0;
    int FrequencyQueries = 0;
    int CounterReads = 0;

    // The lambdas hold a pointer to this object, so it must stay in place and outlive the
    // installed source. In return, a field changed in mid-test takes effect at the next query.
    ClockSource Source() {
        return {[this](std::int64_t& f) {
                    ++FrequencyQueries;
                    if (HasCounter) {
                        f = Frequency;
                    }
                    return HasCounter;
                },
                [this](std::int64_t& c) {
                    ++CounterReads;
                    if (CounterWorks) {
                        c = Count;
                    }
                    return CounterWorks;
                },
                [this] { return Ticks; }};
    }
};

class GetTimeMsTest : public testing::Test {
protected:
    // Installing a source also has to drop the frequency remembered from the previous test, since
    // the tests expect their own fake to be asked again.
    void SetUp() override { SetClockSource(m_Fake.Source()); }

    // Puts the system clock back before m_Fake is destroyed, so that no installed callback points
    // to a dead object.
    void TearDown() override { SetClockSource(SystemClockSource()); }

    FakeClock m_Fake;
};

struct CounterCase {
    const char* name;
    std::int64_t frequency;
    std::int64_t count;
    API::FixedMs expected; // raw ten-thousandths
};

class CounterTest : public GetTimeMsTest, public testing::WithParamInterface<CounterCase> {};

TEST_P(CounterTest, DividesCountTimesThousandByFrequency) {
    m_Fake.Frequency = GetParam().frequency;
    m_Fake.Count = GetParam().count;
    // The raw result is count * 10,000,000 / frequency, rounded to nearest: at ten megahertz it
    // equals the count, while 2 counts at frequency 3 give 6,666,666.67 and so 6,666,667.
    EXPECT_EQ(API::GetTimeMs(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, CounterTest,
    testing::Values(CounterCase{"TenMegahertz", 10'000'000, 123'456'789, 123'456'789},
                    CounterCase{"ThirdRoundsDown", 3, 1, 3'333'333},
                    CounterCase{"TwoThirdsRoundsUp", 3, 2, 6'666'667},
                    CounterCase{"OneSecond", 5, 5, 10'000'000},
                    CounterCase{"CountZero", 10'000'000, 0, 0},
                    // 2^53 counts: the product leaves 64 bits; saturates rather than wrapping.
                    CounterCase{"PastTheProductRange", 1, std::int64_t{1} << 53,
                                std::numeric_limits<std::int64_t>::max()}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(GetTimeMsTest, FrequencyIsQueriedOnceAndEveryCallReadsTheCounter) {
    m_Fake.Frequency = 10'000'000;
    m_Fake.Count = 10'000'000;
    EXPECT_EQ(API::GetTimeMs(), 10'000'000); // 1000 ms
    m_Fake.Frequency = 1;                    // a second query would now give a different answer
    m_Fake.Count = 20'000'000;
    // Had the frequency been asked again, the divisor would be 1 and the result
    // 200,000,000,000,000.
    EXPECT_EQ(API::GetTimeMs(), 20'000'000);
    EXPECT_EQ(m_Fake.FrequencyQueries, 1);
    EXPECT_EQ(m_Fake.CounterReads, 2);
}

TEST_F(GetTimeMsTest, FailedCounterReadGivesZero) {
    m_Fake.Frequency = 1000;
    m_Fake.Count = 777;
    // The frequency query still succeeds here and just the read fails. Using the count of 777
    // regardless would give 7,770,000.
    m_Fake.CounterWorks = false;
    EXPECT_EQ(API::GetTimeMs(), 0);
}

TEST_F(GetTimeMsTest, WithoutCounterEveryCallReturnsWholeTickMilliseconds) {
    m_Fake.HasCounter = false;
    m_Fake.Ticks = 42;
    EXPECT_EQ(API::GetTimeMs(), 420'000);
    m_Fake.HasCounter = true; // the first answer stands for the life of the process
    m_Fake.Frequency = 1000;
    m_Fake.Ticks = -5; // a tick count past 2^31 ms reads as negative
    EXPECT_EQ(API::GetTimeMs(), -50'000);
    // A failed query is remembered too: the counter that appears later is neither asked for its
    // frequency nor read.
    EXPECT_EQ(m_Fake.FrequencyQueries, 1);
    EXPECT_EQ(m_Fake.CounterReads, 0);
}

TEST_F(GetTimeMsTest, NonPositiveFrequencyCountsAsNoCounter) {
    // The query reports success with a frequency that would divide by zero, so the 7 ticks must be
    // used instead, giving 70,000.
    m_Fake.Frequency = 0;
    m_Fake.Ticks = 7;
    EXPECT_EQ(API::GetTimeMs(), 70'000);
    EXPECT_EQ(m_Fake.CounterReads, 0);
}

TEST(SystemClock, RunsAtTenMillionCountsPerSecondAndNeverGoesBack) {
    const ClockSource system = SystemClockSource();
    std::int64_t frequency = 0;
    // Fatal, because the remaining checks mean little without a working counter.
    ASSERT_TRUE(system.QueryFrequency(frequency));
    EXPECT_EQ(frequency, 10'000'000);
    SetClockSource(system);
    const API::FixedMs first = API::GetTimeMs();
    const API::FixedMs second = API::GetTimeMs();
    EXPECT_GT(first, 0);
    // Equality is allowed, as both calls may fall within the same 100 ns count.
    EXPECT_GE(second, first);
}

struct TextCase {
    const char* name;
    API::FixedMs value;
    const char* separator;
    const char* text;
};

class FixedMsText : public testing::TestWithParam<TextCase> {};

// The limits of the type and the signs are the delicate values. -5,000 has a whole part of 0,
// which carries no sign, so the minus must come from the value itself; the smallest value has no
// positive counterpart in 64 bits, so it cannot simply be negated. The four digits after the
// separator need leading zeros: 10,005 splits into 1 and 0005.
TEST_P(FixedMsText, WritesAtMostFourDecimalsWithoutTrailingZeros) {
    EXPECT_EQ(FixedMsToText(GetParam().value, GetParam().separator), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FixedMsText,
    testing::Values(TextCase{"OneDecimal", 125'000, ".", "12.5"},
                    TextCase{"WholeHasNoPoint", 160'000, ".", "16"},
                    TextCase{"LeadingZero", 417, ".", "0.0417"},
                    TextCase{"NoGrouping", 12'345'000, ".", "1234.5"},
                    TextCase{"Zero", 0, ".", "0"}, TextCase{"SmallestStep", 1, ".", "0.0001"},
                    TextCase{"InnerZerosKept", 10'005, ".", "1.0005"},
                    TextCase{"NegativeFraction", -5'000, ".", "-0.5"},
                    TextCase{"NegativeWhole", -30'000, ".", "-3"},
                    TextCase{"LocaleComma", 1'234'567, ",", "123,4567"},
                    TextCase{"Largest", std::numeric_limits<std::int64_t>::max(), ".",
                             "922337203685477.5807"},
                    TextCase{"Smallest", std::numeric_limits<std::int64_t>::min(), ".",
                             "-922337203685477.5808"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace velorin::matting
