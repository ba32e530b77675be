/*
 * Answers quick questions about video bytes from start codes alone, without keeping state. The
 * Find functions and the codec probe scan the whole buffer, while the StartsWith functions look at
 * its first bytes.
 */
#include "ESParser.h"

#include "common/Scan.h"

namespace Korvel::Sievra {

namespace {

/// Is there a start code followed by a unit of NAL type `type` at some position i < length - 4?
bool FindH264Unit(const uint8_t* data, uint32_t length, uint8_t type)
{
    if (!data || length < 4)
        return false;
    const ByteView bytes(data, length);
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 4 < length; at = FindStartCode(bytes, at + 1)) {
        if ((bytes[at + 3] & 0x1F) == type)
            return true;
    }
    return false;
}

bool StartsWithH264Unit(const uint8_t* data, uint32_t length, uint8_t type)
{
    // Expects a four-byte start code: 00 00 00 01 67 passes for type 7, as 0x67 & 0x1F is 7, but
    // 00 00 01 67 does not, since bytes 1 to 3 are then 00 01 67.
    return data && length >= 5 && LoadU24BE(data + 1) == 1 && (data[4] & 0x1F) == type;
}

} // namespace

int32_t CESParser::ProbeVideoCodec(const uint8_t* data, uint32_t length)
{
    if (!data || length < 4)
        return kProbedNone;
    const ByteView bytes(data, length);
    // The first telling code decides and others are skipped. The H.264 test goes before H.265, so
    // 0x41, which fits both, counts as H.264, while 0x40, 0x42 and 0x44 reach the H.265 test.
    for (size_t at = FindStartCode(bytes); at != kNotFound && at + 4 <= length; at = FindStartCode(bytes, at + 1)) {
        const uint8_t code = bytes[at + 3];
        if (code == 0xB0 || code == 0xB6)
            return kProbedMpeg4;
        if (code == 0xB8 || code == 0xB3 || code == 0xB5)
            return kProbedMpeg2;
        if ((code & 0x1F) == 7 || (code & 0x1F) == 1)
            return kProbedH264;
        if (code < 0x80 && ((code & 0x7E) >> 1) >= 32 && ((code & 0x7E) >> 1) <= 34)
            return kProbedH265;
    }
    return kProbedNone;
}

bool CESParser::FindH264Sps(const uint8_t* data, uint32_t length)
{
    return FindH264Unit(data, length, 7);
}

bool CESParser::FindH264Slice(const uint8_t* data, uint32_t length)
{
    return FindH264Unit(data, length, 1);
}

bool CESParser::StartsWithH264Sps(const uint8_t* data, uint32_t length)
{
    return StartsWithH264Unit(data, length, 7);
}

bool CESParser::StartsWithH264Slice(const uint8_t* data, uint32_t length)
{
    return StartsWithH264Unit(data, length, 1);
}

bool CESParser::StartsWithVos(const uint8_t* data, uint32_t length)
{
    // Unlike the H.264 tests, this wants the three-byte start code at byte 0.
    return data && length >= 4 && LoadU32BE(data) == 0x000001B0;
}

bool CESParser::StartsWithVop(const uint8_t* data, uint32_t length)
{
    return data && length >= 4 && LoadU32BE(data) == 0x000001B6;
}

} // namespace Korvel::Sievra
