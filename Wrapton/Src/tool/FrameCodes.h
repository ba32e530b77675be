// The packaging components' own codes for frame type, sub type and encode type, the maps between them and the
// packaging codes, and the components' fixed frame record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvel::Wrapton {

/// The components' frame record: 78 words, the two times as 64-bit values in words 6 to 9.
struct CmptFrameInfo {
    uint32_t length;
    uint32_t frameType; ///< 'V', 'A', 'X'; 'U' coming out for anything else
    uint32_t subType;
    uint32_t encodeType;
    uint32_t timestamp;
    uint32_t reserved5;
    uint64_t pts;
    uint64_t dts;
    uint32_t year; ///< Going in: four digits, 0 for none. Coming out: year − 2000.
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t reserved16;
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
    uint32_t interlace;
    uint32_t samplesPerSec;
    uint32_t bitsPerSample; ///< Coming out: the bit rate.
    uint32_t channels;
    uint32_t bitRate;
    uint32_t sequence;
    uint32_t discontinuity; ///< Coming out: the writer's valid flag.
    uint32_t reserved27[51];
};
static_assert(sizeof(CmptFrameInfo) == 312 && offsetof(CmptFrameInfo, pts) == 24);
static_assert(offsetof(CmptFrameInfo, year) == 40 && offsetof(CmptFrameInfo, width) == 68);
static_assert(offsetof(CmptFrameInfo, discontinuity) == 104);

uint32_t CmptTypeToFrameType(uint32_t letter);
uint32_t FrameTypeToCmptType(uint32_t frameType);
uint32_t CmptSubTypeToFrameSubType(uint32_t code);
uint32_t FrameSubTypeToCmptSubType(uint32_t subType);
uint32_t CmptEncodeToEncodeType(uint32_t code);
uint32_t EncodeTypeToCmptEncode(uint32_t frameType, uint32_t encodeType);
uint8_t CmptDiscontinuityToFlag(uint32_t code);

} // namespace Korvel::Wrapton
