#include "QZTools.h"

#include "common/Calendar.h"

#include <cstring>
#include <ctime>

namespace Korvel::Sievra {

namespace {

/// Seconds from 1904-01-01 to 1970-01-01.
constexpr uint32_t kMp4EpochOffset = 2082844800;

struct CodeMapping {
    uint32_t from;
    uint32_t to;
};

template <size_t size>
constexpr uint32_t Lookup(const CodeMapping (&table)[size], uint32_t code)
{
    for (const CodeMapping& entry : table) {
        if (entry.from == code)
            return entry.to;
    }
    return 0;
}

constexpr CodeMapping kFormatTags[] = {{1, 16}, {2, 13},  {6, 14},  {7, 10},   {17, 13},  {20, 25},   {64, 11},
                                       {68, 8}, {80, 31}, {85, 33}, {101, 34}, {255, 26}, {16897, 15}};
constexpr CodeMapping kColourPrimaries[] = {{1, 3}, {5, 2}, {6, 2}, {7, 2}, {9, 4}};
constexpr CodeMapping kTransferCharacteristics[] = {{1, 5}, {4, 2}, {6, 5}, {8, 1}, {14, 5}, {15, 5}, {16, 6}, {18, 8}};
constexpr CodeMapping kMatrixCoefficients[] = {{1, 2}, {5, 1}, {6, 1}, {9, 3}, {10, 3}};

void FromTm(QZ_TIME* out, const std::tm& local)
{
    *out = QZ_TIME{uint32_t(local.tm_year + 1900),
                   uint32_t(local.tm_mon + 1),
                   uint32_t(local.tm_mday),
                   uint32_t(local.tm_hour),
                   uint32_t(local.tm_min),
                   uint32_t(local.tm_sec),
                   0};
}

} // namespace

void TimeToQzTime(QZ_TIME* out, int64_t time)
{
    if (!out)
        return;
    const std::time_t seconds = std::time_t(time);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) {
        *out = QZ_TIME{};
        return;
    }
    FromTm(out, local);
}

void Mp4TimeToQzTime(QZ_TIME* out, uint32_t seconds)
{
    TimeToQzTime(out, seconds >= kMp4EpochOffset ? seconds - kMp4EpochOffset : seconds);
}

void AddSecondsToTime(QZ_TIME* out, uint32_t seconds, QZ_TIME* time)
{
    if (!time)
        return;
    CivilTime civil{int32_t(time->year), int32_t(time->month),  int32_t(time->day),
                    int32_t(time->hour), int32_t(time->minute), int32_t(time->second)};
    AddSeconds(civil, seconds);
    time->year = uint32_t(civil.year);
    time->month = uint32_t(civil.month);
    time->day = uint32_t(civil.day);
    time->hour = uint32_t(civil.hour);
    time->minute = uint32_t(civil.minute);
    time->second = uint32_t(civil.second);
    if (out)
        std::memcpy(out, time, sizeof *out);
}

void UnpackKvTime(QZ_TIME* out, const uint32_t* packed)
{
    if (!out || !packed)
        return;
    const uint32_t value = *packed;
    *out = QZ_TIME{2000 + (value >> 26),
                   (value >> 22) & 0xF,
                   (value >> 17) & 0x1F,
                   (value >> 12) & 0x1F,
                   (value >> 6) & 0x3F,
                   value & 0x3F,
                   0};
}

int64_t QzTimeToTime(const QZ_TIME* time)
{
    if (!time)
        return -1;
    std::tm local{};
    local.tm_year = int(time->year) - 1900;
    local.tm_mon = int(time->month) - 1;
    local.tm_mday = int(time->day);
    local.tm_hour = int(time->hour);
    local.tm_min = int(time->minute);
    local.tm_sec = int(time->second);
    local.tm_isdst = 0;
    return int64_t(std::mktime(&local));
}

void ToUpper(uint8_t* bytes, uint32_t length)
{
    if (!bytes)
        return;
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] >= 'a' && bytes[i] <= 'z')
            bytes[i] = uint8_t(bytes[i] - 'a' + 'A');
    }
}

uint32_t FormatTagToEncodeType(uint32_t tag)
{
    return Lookup(kFormatTags, tag);
}

uint8_t MapColourPrimaries(uint32_t code)
{
    return uint8_t(Lookup(kColourPrimaries, code));
}

uint8_t MapTransferCharacteristics(uint32_t code)
{
    return uint8_t(Lookup(kTransferCharacteristics, code));
}

uint8_t MapMatrixCoefficients(uint32_t code)
{
    return uint8_t(Lookup(kMatrixCoefficients, code));
}

} // namespace Korvel::Sievra
