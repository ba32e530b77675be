/*
 * Translates frame type, sub type and encode type codes between the components' numbering and the
 * packaging one by linear search in small constant tables. Frame types and sub types use one table
 * for both directions, searched by either member of the pair. Encode types need separate tables
 * going in and coming out, because several component codes share one encode type. A code without
 * an entry yields a fixed fallback, not an error, so callers must recognise that value.
 */
#include "FrameCodes.h"

#include "common/FrameCodes.h"

#include <array>
#include <utility>

namespace Korvel::Wrapton {
namespace {

using Pair = std::pair<uint32_t, uint32_t>;

constexpr Pair kFrameTypes[] = {{'V', kFrameVideo}, {'A', kFrameAudio}, {'X', kFrameData}};

/// Component code, frame sub type.
constexpr Pair kSubTypes[] = {{1, kSubKey},   {2, kSubPredicted},   {3, kSubBidirectional}, {9, kSubJpeg},
                              {25, kSubKeyB}, {26, kSubPredictedB}, {27, kSubKeyC}};
constexpr uint32_t kOtherSubType = 21;

/// Component code, encode type; one table for video and audio going in.
constexpr Pair kEncodesIn[] = {{1, 1},    {2, 2},   {3, 3},   {4, 11},  {5, 12},  {6, 9},   {7, 35},
                               {13, 129}, {21, 7},  {22, 8},  {23, 9},  {24, 10}, {25, 11}, {26, 12},
                               {27, 13},  {28, 14}, {29, 15}, {30, 16}, {31, 22}, {33, 26}, {34, 27},
                               {35, 28},  {36, 29}, {37, 30}, {38, 31}, {39, 32}, {40, 33}, {41, 34}};

/// Encode type, component code, by frame type coming out.
constexpr Pair kVideoEncodesOut[] = {{1, 1},  {2, 2},  {4, 2},  {8, 2},   {3, 3},   {9, 6},   {11, 4},  {12, 5},
                                     {35, 7}, {37, 8}, {38, 9}, {39, 10}, {40, 11}, {41, 12}, {129, 13}};
// These encode types overlap the video ones, so the two tables cannot be merged: 11 is 25 here but
// 4 for video.
constexpr Pair kAudioEncodesOut[] = {{7, 21},  {8, 22},  {9, 23},  {10, 24}, {11, 25}, {12, 26}, {13, 27},
                                     {14, 28}, {15, 29}, {16, 30}, {22, 31}, {25, 32}, {26, 33}, {27, 34},
                                     {28, 35}, {29, 36}, {30, 37}, {31, 38}, {32, 39}, {33, 40}, {34, 41}};

template <size_t N>
uint32_t Forward(const Pair (&table)[N], uint32_t key, uint32_t missing)
{
    // The first match wins, so an entry added later with the same key has no effect.
    for (const Pair& pair : table)
        if (pair.first == key)
            return pair.second;
    return missing;
}

template <size_t N>
uint32_t Backward(const Pair (&table)[N], uint32_t value, uint32_t missing)
{
    for (const Pair& pair : table)
        if (pair.second == value)
            return pair.first;
    return missing;
}

} // namespace

uint32_t CmptTypeToFrameType(uint32_t letter)
{
    return Forward(kFrameTypes, letter, 0);
}

uint32_t FrameTypeToCmptType(uint32_t frameType)
{
    return Backward(kFrameTypes, frameType, 'U');
}

uint32_t CmptSubTypeToFrameSubType(uint32_t code)
{
    return Forward(kSubTypes, code, kOtherSubType);
}

uint32_t FrameSubTypeToCmptSubType(uint32_t subType)
{
    return Backward(kSubTypes, subType, 0);
}

uint32_t CmptEncodeToEncodeType(uint32_t code)
{
    return Forward(kEncodesIn, code, 0);
}

uint32_t EncodeTypeToCmptEncode(uint32_t frameType, uint32_t encodeType)
{
    if (frameType == kFrameVideo)
        return Forward(kVideoEncodesOut, encodeType, 0);
    if (frameType == kFrameAudio)
        return Forward(kAudioEncodesOut, encodeType, 0);
    return 0;
}

uint8_t CmptDiscontinuityToFlag(uint32_t code)
{
    // Codes 1 to 6 pass unchanged and the rest become 0. The range is checked before the
    // narrowing, so 257 gives 0 and not 1.
    return code >= 1 && code <= 6 ? uint8_t(code) : 0;
}

} // namespace Korvel::Wrapton
