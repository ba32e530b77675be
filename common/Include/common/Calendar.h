// Calendar arithmetic on broken-down dates, without the C run-time's time zone.
#pragma once

#include <cstdint>

namespace Korvel {

/// A date and time of day as records carry them: month 1 to 12, day 1 to 31.
struct CivilTime {
    int32_t year = 1970;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

constexpr bool IsLeapYear(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/// 0 for a month outside 1 to 12.
constexpr int32_t DaysInMonth(int64_t year, int32_t month)
{
    constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

/// Adds `seconds`, carrying from field to field until the time is valid again, across any number of month and
/// year ends.
void AddSeconds(CivilTime& time, uint32_t seconds);

} // namespace Korvel
