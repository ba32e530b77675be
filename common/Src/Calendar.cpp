/*
 * Adds seconds to a calendar time in place, carrying from the clock into day, month and year. Each
 * clock field grows by less than one full turn, so a field that starts in range needs at most one
 * carry.
 */
#include "common/Calendar.h"

namespace Korvel {

void AddSeconds(CivilTime& time, uint32_t seconds)
{
    time.second += int32_t(seconds % 60);
    time.minute += int32_t(seconds % 3600 / 60);
    time.hour += int32_t(seconds % 86400 / 3600);
    int64_t day = int64_t(time.day) + seconds / 86400;
    if (time.second >= 60) {
        time.second -= 60;
        ++time.minute;
    }
    if (time.minute >= 60) {
        time.minute -= 60;
        ++time.hour;
    }
    if (time.hour >= 24) {
        time.hour -= 24;
        ++day;
    }
    for (;;) {
        if (time.month > 12) {
            time.month -= 12;
            ++time.year;
            continue;
        }
        const int32_t days = DaysInMonth(time.year, time.month);
        if (days == 0 || day <= days)
            break;
        // January 32 becomes February 1.
        day -= days;
        ++time.month;
    }
    time.day = int32_t(day);
}

} // namespace Korvel
