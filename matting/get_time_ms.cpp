// SPDX-License-Identifier: MIT
#include "matting/get_time_ms.h"

#include <chrono>
#include <clocale>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace velorin::matting {

namespace {

using HundredNs = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// Raw fixed-point -1: the marker for a platform without a high-resolution counter.
constexpr std::int64_t kNoCounter = -API::kFixedMsScale;

// Built on first use, so it is ready even for a caller that runs during static initialisation;
// returned by reference so that SetClockSource can replace it in place.
ClockSource& Source() {
    static ClockSource source = SystemClockSource();
    return source;
}

// 0 until the first call; then the frequency, or kNoCounter. Never reset outside tests.
std::int64_t g_Frequency = 0;

// Scales and rounds to the nearest raw unit. Both range tests are negated comparisons, so a NaN
// fails the first one and ends at the minimum instead of reaching the cast.
API::FixedMs ToFixed(double milliseconds) {
    const double raw = std::nearbyint(milliseconds * static_cast<double>(API::kFixedMsScale));
    // Only reachable for counts far past any real uptime; saturate instead of overflowing.
    if (!(raw > static_cast<double>(std::numeric_limits<std::int64_t>::min()))) {
        return std::numeric_limits<std::int64_t>::min();
    }
    // As a double the int64 maximum rounds up to 2^63, so values must be strictly below it for the
    // cast to be defined.
    if (!(raw < static_cast<double>(std::numeric_limits<std::int64_t>::max()))) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<API::FixedMs>(raw);
}

} // namespace

// Counter and tick count both read steady_clock, so wall-clock changes affect neither. The
// frequency must match the 100 ns unit that QueryCounter counts in: 10,000,000 per second.
ClockSource SystemClockSource() {
    ClockSource source;
    source.QueryFrequency = [](std::int64_t& frequency) {
        frequency = HundredNs::period::den;
        return true;
    };
    source.QueryCounter = [](std::int64_t& count) {
        count = std::chrono::duration_cast<HundredNs>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
        return true;
    };
    source.TickCount = [] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        // Keeps the low 32 bits, so the count turns negative after 2^31 ms, about 24.8 days, and
        // repeats every 2^32 ms.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
    };
    return source;
}

void SetClockSource(ClockSource source) {
    Source() = std::move(source);
    // Makes the next GetTimeMs ask the new source for its rate; otherwise its counts would be
    // divided by the old one.
    g_Frequency = 0;
}

std::string FixedMsToText(API::FixedMs value, std::string_view decimalPoint) {
    // Unsigned magnitude so the most negative value has one too.
    const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                              : static_cast<std::uint64_t>(value);
    const auto scale = static_cast<std::uint64_t>(API::kFixedMsScale);
    std::uint64_t whole = magnitude / scale;
    std::uint64_t fraction = magnitude % scale;

    std::string digits;
    // Runs at least once, so a zero whole part still gives "0".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + whole % 10));
        whole /= 10;
    } while (whole != 0);
    std::string text = value < 0 ? "-" + digits : digits;
    if (fraction != 0) {
        // Must equal the number of decimal digits kFixedMsScale stands for. A fraction of 50 loses
        // one zero, leaving 5 in 3 places; filled from the right over zeros, it reads "005".
        int places = 4;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --places;
        }
        std::string decimals(static_cast<std::size_t>(places), '0');
        for (int i = places - 1; i >= 0; --i) {
            decimals[static_cast<std::size_t>(i)] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        text.append(decimalPoint);
        text.append(decimals);
    }
    return text;
}

std::string LocaleDecimalPoint() {
    const std::lconv* conv = std::localeconv();
    if (conv == nullptr || conv->decimal_point == nullptr || *conv->decimal_point == '\0') {
        return ".";
    }
    // Copied into a string, since a later setlocale or localeconv call may overwrite the C
    // library's buffer.
    return conv->decimal_point;
}

} // namespace velorin::matting

namespace API {

FixedMs GetTimeMs() {
    using velorin::matting::g_Frequency;
    using velorin::matting::kNoCounter;
    auto& source = velorin::matting::Source();
    if (g_Frequency == 0) {
        std::int64_t frequency = 0;
        // A counter that reports no positive rate cannot be divided by: treat it as absent.
        g_Frequency = source.QueryFrequency(frequency) && frequency > 0 ? frequency : kNoCounter;
    }
    if (g_Frequency == kNoCounter) {
        return static_cast<FixedMs>(source.TickCount()) * kFixedMsScale;
    }
    std::int64_t count = 0;
    std::ignore = source.QueryCounter(count); // a failed read leaves 0, as the platform's does
    // Multiplies before dividing to keep the part below a millisecond: 25,005,000 counts at
    // 10,000,000 per second give 2500.5 ms. A product beyond int64 is formed in double instead,
    // losing only low digits.
    std::int64_t product = 0;
    const double numerator = __builtin_mul_overflow(count, std::int64_t{1000}, &product)
                                 ? static_cast<double>(count) * 1000.0
                                 : static_cast<double>(product);
    return velorin::matting::ToFixed(numerator / static_cast<double>(g_Frequency));
}

} // namespace API
