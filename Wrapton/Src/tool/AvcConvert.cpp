/*
 * Prepares H.264 Annex-B frames for file writers: start codes become lengths, single parameter
 * sets are copied out, and picture size, pixel aspect, interlacing and frame rate are read from
 * the SPS. FindAndParseSPS locates the set and hands it to ParseSPS, which strips the start code
 * and escape bytes, lets ReadH264Sps decode the fields and then fills SPSInfo.
 * ParseVuiAspectAndSignal works directly on a bit reader instead.
 */
#include "AvcConvert.h"

#include "GolombBitReader.h"
#include "Log.h"
#include "NalUnits.h"
#include "common/H264Sps.h"

#include <array>
#include <cstring>

namespace Korvel::Wrapton {
namespace {

constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;

// A unit that is absent and one larger than capacity both give 0, so a unit is never copied in
// part.
int32_t CopyUnit(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity, uint8_t type)
{
    if (!dst || capacity == 0)
        return -1;
    if (!src)
        return 0;
    const ByteView unit = FindNalUnit({src, length}, [&](ByteView u) { return (u[0] & 0x1F) == type; });
    if (unit.empty() || unit.size() > capacity)
        return 0;
    CopyBytes(dst, unit);
    return int32_t(unit.size());
}

/// The fields up to the VUI; false where the set is refused.
bool ParseAvcSps(const H264Sps& sps, SPSInfo& info)
{
    // Both refusals come before the first write to info, so a refused set leaves it as ParseSPS
    // cleared it.
    if (sps.refusal != H264SpsRefusal::None) {
        if (const char* text = H264SpsRefusalText(sps.refusal))
            WT_LOG(Platform::kLogWarn, "%s", text);
        return false;
    }
    if (sps.pocType == 1 && sps.pocCycle >= 16)
        return false;
    info.width = sps.widthMbs * 16;
    // Without frame_mbs_only a map unit spans two macroblock rows: 34 units give 2 * 34 * 16 =
    // 1088 lines.
    info.height = (2 - sps.frameMbsOnly) * sps.heightMapUnits * 16;
    if (!sps.frameMbsOnly)
        info.interlaced = 1;
    if (sps.cropping) {
        // Crop units by chroma format: 4:2:0 halves both ways, 4:2:2 only across, 4:4:4 and monochrome neither;
        // separate colour planes crop like monochrome.
        const uint32_t chroma = sps.separateColourPlanes ? 0 : sps.chromaFormat;
        const uint32_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
        const uint32_t unitY = (chroma == 1 ? 2 : 1) * (2 - sps.frameMbsOnly);
        // The 64-bit sums cannot wrap, and the minimum stops an oversized crop at 0. For 4:2:0
        // frames of 1088 lines, a bottom crop of 4 takes off 2 * 4 = 8 and leaves 1080.
        info.width -= std::min<uint64_t>(info.width, uint64_t(unitX) * (uint64_t(sps.cropLeft) + sps.cropRight));
        info.height -= std::min<uint64_t>(info.height, uint64_t(unitY) * (uint64_t(sps.cropTop) + sps.cropBottom));
    }
    return true;
}

} // namespace

/// The VUI fields both SPS parsers read the same way, up to the colour description.
void ParseVuiAspectAndSignal(CGolombBitReader& bits, SPSInfo& info)
{
    // The ratio code is read only when its flag is set. Code 255 alone is followed by an explicit
    // width and height; reading them for another code would misalign everything after it.
    if (bits.GetBit() && bits.GetBits(8) == 255) {
        info.sarWidth = bits.GetBits(16);
        info.sarHeight = bits.GetBits(16);
    }
    if (bits.GetBit())
        bits.SkipBits(1); // overscan_appropriate_flag
    if (bits.GetBit()) {
        bits.SkipBits(4);
        if (bits.GetBit())
            bits.SkipBits(24);
    }
    // The two chroma location codes are read only to move the reader past them.
    if (bits.GetBit()) {
        bits.GetUE();
        bits.GetUE();
    }
}

int32_t CAvcConvert::ConvertToLengthPrefixed(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity)
{
    return ConvertNalsToLengthPrefixed(src ? ByteView(src, length) : ByteView(), dst, capacity);
}

uint32_t CAvcConvert::NeededSize(const uint8_t* src, uint32_t length)
{
    return src ? uint32_t(LengthPrefixedSize({src, length})) : 0;
}

int32_t CAvcConvert::GetSPS(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity)
{
    return CopyUnit(src, length, dst, capacity, kNalSps);
}

int32_t CAvcConvert::GetPPS(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity)
{
    return CopyUnit(src, length, dst, capacity, kNalPps);
}

int32_t CAvcConvert::FindAndParseSPS(const uint8_t* data, uint32_t length, SPSInfo* info)
{
    if (!data || length < 5)
        return -1;
    const ByteView stream(data, length);
    const ByteView sps = FindNalUnit(stream, [](ByteView u) { return (u[0] & 0x1F) == kNalSps; });
    // Stepping back 3 bytes takes in the 00 00 01 in front of the unit, which ParseSPS looks for.
    // The length runs to the end of the stream, not of the unit.
    if (!sps.empty())
        ParseSPS(sps.data() - 3, uint32_t(stream.end() - sps.begin()) + 3, info);
    // The result of ParseSPS is dropped, and without an SPS info stays untouched, so callers
    // should clear it beforehand.
    return 0;
}

int32_t CAvcConvert::ParseSPS(const uint8_t* sps, uint32_t length, SPSInfo* info)
{
    if (!sps || length == 0 || !info)
        return -1;
    // The start code and the NAL header come off, then the emulation-prevention bytes.
    ByteView in(sps, std::min<uint32_t>(length, 256));
    // Skipping 4 bytes drops 00 00 01 and the header byte. If no start code is found nothing is
    // cut, and the fields would be read from the wrong place.
    for (size_t i = 0; i + 3 < in.size(); ++i)
        if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) {
            in = in.subspan(i + 4);
            break;
        }
    // Removing escape bytes only shortens the data, so the 256-byte cap on the input also keeps
    // the result within this buffer.
    std::array<uint8_t, 256> work{};
    const size_t size = RemoveEmulationPrevention(in, work.data(), work.size());
    const H264Sps set = ReadH264Sps({work.data(), size});
    *info = {};
    if (!ParseAvcSps(set, *info) || !set.vui)
        return 0;
    if (set.aspectRatioIdc == 255) {
        info->sarWidth = set.sarWidth;
        info->sarHeight = set.sarHeight;
    }
    // A frame lasts two ticks, one for each field: a time scale of 50 with 1 unit per tick gives
    // 25, and 60000 with 1001 gives 29, the fraction dropped.
    if (set.timing) {
        // Signed 32-bit arithmetic, as the writers have always computed it.
        const int64_t ticks = 2 * int64_t(int32_t(set.unitsInTick));
        if (ticks != 0)
            info->frameRate = uint32_t(int32_t(int64_t(int32_t(set.timeScale)) / ticks));
    }
    return 0;
}

} // namespace Korvel::Wrapton
