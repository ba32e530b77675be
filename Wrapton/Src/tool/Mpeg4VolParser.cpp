/*
 * Reads picture size and pixel aspect ratio from the headers of an MPEG-4 Part 2 stream, and
 * offers one aspect-ratio query over several codecs. `Mpeg4ESParser` scans byte by byte for start
 * codes, notes the profile on the way and hands over to `Parse_VOL_Header` at the first layer
 * header, which ends the scan whatever its outcome. That method picks the studio or the ordinary
 * layout. `m_profile` and `m_studio` outlast a call, so what one stream left there affects the
 * next on the same object.
 */
#include "Mpeg4VolParser.h"

#include "GolombBitReader.h"
#include "Log.h"

#include "common/FrameCodes.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace Korvel::Wrapton {
namespace {

/// ISO/IEC 14496-2 pixel aspect ratios by aspect_ratio_info; 15 is coded explicitly.
constexpr std::pair<uint32_t, uint32_t> kPixelAspect[16] = {{0, 1}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                                            {0, 1}, {0, 1}, {0, 1},   {0, 1},   {0, 1},   {0, 1},
                                                            {0, 1}, {0, 1}, {0, 1},   {0, 1}};

void ReadAspect(CGolombBitReader& bits, SPSInfo* out)
{
    // Four bits index at most entry 15, so the table lookup stays in range.
    const uint32_t aspect = bits.GetBits(4);
    if (aspect == 15) {
        out->sarWidth = bits.GetBits(8);
        out->sarHeight = bits.GetBits(8);
    } else {
        out->sarWidth = kPixelAspect[aspect].first;
        out->sarHeight = kPixelAspect[aspect].second;
    }
}

} // namespace

bool CMPEG4ESParser::Mpeg4ESParser(const uint8_t* data, uint32_t length, SPSInfo* out)
{
    if (!data || length == 0 || !out)
        return false;
    CGolombBitReader bits;
    bits.Init(data, length);
    bool studio = false;
    for (;;) {
        bits.ByteAlign();
        const uint32_t code = bits.ShowBits(32);
        if (code == 0x000001B0) {
            bits.SkipBits(32);
            const uint32_t high = bits.GetBits(4);
            uint32_t low = bits.GetBits(4);
            // Profile byte 0x08 is recorded as 0.
            if (high == 0 && low == 8)
                low = 0;
            if (high == 14 && low >= 1 && low <= 8) {
                studio = true;
                // The studio levels 1 to 8 are all recorded as plain 14, the value that
                // `Parse_VOL_Header` compares with.
                m_profile = 14;
            } else if (studio) {
                WT_LOG(Platform::kLogWarn, "MPEG4 error patch\n");
                return false;
            } else {
                m_profile = int32_t(high << 4 | low);
            }
        } else if (code >= 0x00000120 && code <= 0x0000012F) {
            // The start code has only been looked at, not consumed, because `Parse_VOL_Header`
            // skips its 32 bits itself.
            return Parse_VOL_Header(bits, out);
        } else if (code == 0x000001B2 || code == 0x000001B3 || (code >= 0x000001B5 && code <= 0x000001B8)) {
            bits.SkipBits(32);
        } else {
            bits.SkipBits(8);
        }
        // Each pass that gets here has moved at least one byte, so the scan ends even without a
        // layer header.
        if (bits.GetBitPos() / 8 >= bits.GetSize())
            return false;
    }
}

bool CMPEG4ESParser::Parse_VOL_Header(CGolombBitReader& bits, SPSInfo* out)
{
    // The 32 bits are the start code, followed by a single flag.
    bits.SkipBits(32 + 1);
    const uint32_t type = bits.GetBits(8);
    if (type == 14 || type == 15) {
        if (m_profile != -99 && m_profile != 14) {
            WT_LOG(Platform::kLogWarn, "MPEG4 Invalid data.\n");
            return false;
        }
        m_studio = 1;
        m_profile = 14;
        return ParseStudioVolHeader(bits, out);
    }
    // Once a studio layer has been seen, this object refuses ordinary ones.
    if (m_studio) {
        WT_LOG(Platform::kLogWarn, "MPEG4 error patch\n");
        return false;
    }
    return ParseVolHeaderBody(bits, out);
}

bool CMPEG4ESParser::ParseVolHeaderBody(CGolombBitReader& bits, SPSInfo* out)
{
    if (bits.GetBit())
        bits.SkipBits(4 + 3);
    ReadAspect(bits, out);
    if (bits.GetBit()) {
        bits.SkipBits(2 + 1);
        if (bits.GetBit())
            bits.SkipBits(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
    // Only shape 0, the rectangular one, is read on; the size fields below are laid out for it.
    if (bits.GetBits(2) != 0)
        return false;
    bits.SkipBits(1);
    const uint32_t resolution = bits.GetBits(16);
    if (resolution == 0)
        return false;
    // The field is just wide enough for values below `resolution`: 25 needs 5 bits, and 1 still
    // takes 1 bit. The zero check above keeps the subtraction from wrapping.
    const uint32_t incrementBits = std::max<uint32_t>(1, uint32_t(std::bit_width(resolution - 1)));
    bits.SkipBits(1);
    if (bits.GetBit())
        bits.SkipBits(incrementBits);
    bits.SkipBits(1);
    out->width = bits.GetBits(13);
    bits.SkipBits(1);
    out->height = bits.GetBits(13);
    // Past the end the reader supplies 1-bits, which would pass for a large size, so a truncated
    // header is reported as failure although `out` has been written.
    return bits.InData();
}

bool CMPEG4ESParser::ParseStudioVolHeader(CGolombBitReader& bits, SPSInfo* out)
{
    bits.SkipBits(4);
    const uint32_t shape = bits.GetBits(2);
    bits.SkipBits(4 + 1);
    if (shape != 2) {
        bits.SkipBits(1);
        if (bits.GetBits(2) == 0) {
            WT_LOG(Platform::kLogWarn, "MPEG4 illegal chroma format\n");
            return false;
        }
        if (bits.GetBits(4) != 10) {
            WT_LOG(Platform::kLogWarn, "MPEG4 error patch\n");
            return false;
        }
    }
    // For the other shapes `width` and `height` keep what the caller had in them.
    if (shape == 0) {
        bits.SkipBits(1);
        out->width = bits.GetBits(14);
        bits.SkipBits(1);
        out->height = bits.GetBits(14);
        bits.SkipBits(1);
    }
    ReadAspect(bits, out);
    bits.SkipBits(4 + 15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1 + 1 + 1);
    return true;
}

int32_t CAvutil::GetAspectRatio(uint32_t encodeType, const uint8_t* data, uint32_t length, AspectRatio* out)
{
    // Starting from zeros lets the parsers' results be ignored: an unknown encode type or a failed
    // search leaves the ratio at 0 and 0.
    SPSInfo info{};
    switch (encodeType) {
    case kEncodeH264:
    case kEncodeH264B:
    case kEncodeH264C: CAvcConvert().FindAndParseSPS(data, length, &info); break;
    case kEncodeH265: CHvcConvert().FindAndParseSPS(data, length, &info); break;
    case kEncodeMpeg4: CMPEG4ESParser().Mpeg4ESParser(data, length, &info); break;
    default: break;
    }
    if (out) {
        out->horizontal = info.sarWidth;
        // An unknown ratio is given as 0 to 1, not 0 to 0.
        out->vertical = info.sarWidth == 0 && info.sarHeight == 0 ? 1 : info.sarHeight;
    }
    return 0;
}

} // namespace Korvel::Wrapton
