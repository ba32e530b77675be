/*
 * Reads the wall clock, the steady clock and the kernel's thread id afresh on each call and keeps
 * no state between calls.
 */
#include "platform/Clock.h"

#include <chrono>
#include <ctime>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace Korvel::Platform {

LocalTime GetLocalTime()
{
    // One reading supplies both the calendar fields and the milliseconds, so the two cannot come
    // from different seconds.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto sinceSecond = now - std::chrono::system_clock::from_time_t(seconds);
    // std::tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 gives 2025 and
    // 1. Weekdays stay as they are, with 0 for Sunday.
    return {
        .year = uint32_t(local.tm_year + 1900),
        .month = uint32_t(local.tm_mon + 1),
        .day = uint32_t(local.tm_mday),
        .dayOfWeek = uint32_t(local.tm_wday),
        .hour = uint32_t(local.tm_hour),
        .minute = uint32_t(local.tm_min),
        .second = uint32_t(local.tm_sec),
        .millisecond = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count() % 1000),
    };
}

int64_t UnixTime()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Only differences between two results mean anything: the steady clock's starting point is
// unspecified, but setting the system time does not move it.
uint64_t MonotonicMicroseconds()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void SleepMs(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t CurrentThreadId()
{
    return uint32_t(::syscall(SYS_gettid));
}

} // namespace Korvel::Platform
