// Small conversions that the analyzers and coordinators share: date-times, byte order, four-character codes and
// codec numbers.
#pragma once

#include "Sievra/SievraTypes.h"

#include <cstdint>
#include <string>

namespace Korvel::Sievra {

/// Seconds of an MP4 header, since 1904 (or since 1970 for values below the 1970 epoch), in local time;
/// all zero when the conversion fails.
void Mp4TimeToQzTime(QZ_TIME* out, uint32_t seconds);
/// Adds seconds to `time` in place, carrying until the date is valid, and copies the result to `out`.
void AddSecondsToTime(QZ_TIME* out, uint32_t seconds, QZ_TIME* time);
/// A C run-time time in local time, millisecond 0; all zero when the conversion fails.
void TimeToQzTime(QZ_TIME* out, int64_t time);
/// The native format's packed date-time: bits 0-5 second, 6-11 minute, 12-16 hour, 17-21 day, 22-25 month,
/// 26-31 year minus 2000. Fields are not checked.
void UnpackKvTime(QZ_TIME* out, const uint32_t* packed);
/// Local time to a C run-time time, daylight saving time taken as not in effect; -1 when it fails.
int64_t QzTimeToTime(const QZ_TIME* time);

constexpr uint64_t Swap64(uint64_t value)
{
    return __builtin_bswap64(value);
}
constexpr uint32_t Swap32(uint32_t value)
{
    return __builtin_bswap32(value);
}
constexpr uint16_t Swap16(uint16_t value)
{
    return __builtin_bswap16(value);
}
constexpr uint16_t SwapBytes16(uint16_t value)
{
    return __builtin_bswap16(value);
}

/// Upper-cases the ASCII letters among the first `length` bytes.
void ToUpper(uint8_t* bytes, uint32_t length);

/// The audio encode type of a WAVE format tag as ASF stream properties carry it; 0 for other tags.
uint32_t FormatTagToEncodeType(uint32_t tag);

/// The library's own codes for the colour description of an H.265 stream; 0 for codes not listed.
uint8_t MapColourPrimaries(uint32_t code);
uint8_t MapTransferCharacteristics(uint32_t code);
uint8_t MapMatrixCoefficients(uint32_t code);

} // namespace Korvel::Sievra
