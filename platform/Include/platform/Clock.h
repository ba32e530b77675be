// Time, sleeping and thread identities.
#pragma once

#include <cstdint>

namespace Korvel::Platform {

/// The local time as the log lines and the frame records show it.
struct LocalTime {
    uint32_t year = 0;
    uint32_t month = 0; ///< 1..12
    uint32_t day = 0;
    uint32_t dayOfWeek = 0; ///< 0 Sunday
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    uint32_t millisecond = 0;
};

LocalTime GetLocalTime();

/// Seconds since 1970-01-01 00:00:00 UTC.
int64_t UnixTime();

/// A steady clock in microseconds, for measuring intervals.
uint64_t MonotonicMicroseconds();

void SleepMs(uint32_t milliseconds);

/// The calling thread's identity, as log lines show it.
uint32_t CurrentThreadId();

} // namespace Korvel::Platform
