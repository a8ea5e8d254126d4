// SPDX-License-Identifier: MIT
// The bench's millisecond clock: fixed-point milliseconds with four decimals, taken from the
// monotonic counter, or whole milliseconds of the tick count where no counter can be had.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace API {

// A signed 64-bit count of ten-thousandths of a millisecond (value = raw / 10000).
using FixedMs = std::int64_t;

inline constexpr FixedMs kFixedMsScale = 10000;

// Milliseconds from an arbitrary origin. The first call decides for the life of the process
// whether the counter or the tick count is used. Not thread-safe: the window's thread only.
FixedMs GetTimeMs();

} // namespace API

namespace velorin::matting {

// The platform operations behind GetTimeMs, replaceable so tests can fake them.
struct ClockSource {
    // Counts per second; false when there is no high-resolution counter.
    std::function<bool(std::int64_t& frequency)> QueryFrequency;
    // The current count; a false result is ignored and the count stays 0.
    std::function<bool(std::int64_t& count)> QueryCounter;
    // Milliseconds since an arbitrary origin, wrapping as a signed 32-bit number.
    std::function<std::int32_t()> TickCount;
};

// The monotonic clock in 100-nanosecond counts (frequency 10,000,000), so count * 1000 stays
// inside 64 bits for 29 years of uptime.
ClockSource SystemClockSource();

// Test seam: installs source and forgets the cached frequency; SystemClockSource() restores.
void SetClockSource(ClockSource source);

// A fixed-point time as text: no grouping, at most four decimals with trailing zeros and a bare
// separator dropped, a leading 0, a minus sign when negative (12.5, 16, 0.0417, -3).
std::string FixedMsToText(API::FixedMs value, std::string_view decimalPoint);

// The decimal separator of the C locale currently in force.
std::string LocaleDecimalPoint();

} // namespace velorin::matting
