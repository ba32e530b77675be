#include "AvcConvert.h"

#include "GolombBitReader.h"
#include "Log.h"
#include "NalUnits.h"

#include <array>
#include <cstring>

namespace Korvel::Wrapton {
namespace {

constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;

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

bool HasChromaFields(uint32_t profile)
{
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 144:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138: return true;
    default: return false;
    }
}

void SkipScalingList(CGolombBitReader& bits, uint32_t size)
{
    int32_t last = 8, next = 8;
    for (uint32_t i = 0; i < size; ++i) {
        if (next != 0)
            next = int32_t((int64_t{last} + bits.GetSE() + 256) % 256); // a damaged delta may be any size
        if (next != 0)
            last = next;
    }
}

/// The fields up to the VUI; false where a field is out of range.
bool ParseAvcSps(CGolombBitReader& bits, SPSInfo& info)
{
    const uint32_t profile = bits.GetBits(8);
    bits.SkipBits(8); // constraint flags and reserved bits
    bits.SkipBits(8); // level_idc
    if (bits.GetUE() >= 32) {
        WT_LOG(Platform::kLogWarn, "sps_id out of range\n");
        return false;
    }
    uint32_t chroma = 1;
    if (HasChromaFields(profile)) {
        chroma = bits.GetUE();
        if (chroma >= 4)
            return false;
        if (chroma == 3 && bits.GetBit())
            chroma = 0; // separate colour planes crop like monochrome
        const uint32_t lumaDepth = bits.GetUE() + 8;
        const uint32_t chromaDepth = bits.GetUE() + 8;
        if (lumaDepth != chromaDepth) {
            WT_LOG(Platform::kLogWarn, "Different chroma and luma bit depth.\n");
            return false;
        }
        if (lumaDepth < 8 || lumaDepth > 14) {
            WT_LOG(Platform::kLogWarn, "Illagel bit depth.\n");
            return false;
        }
        bits.SkipBits(1);
        if (bits.GetBit()) {
            const uint32_t lists = chroma == 3 ? 12 : 8;
            for (uint32_t i = 0; i < lists; ++i)
                if (bits.GetBit())
                    SkipScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    bits.GetUE(); // log2_max_frame_num_minus4
    const uint32_t pocType = bits.GetUE();
    if (pocType == 0) {
        if (bits.GetUE() > 12) {
            WT_LOG(Platform::kLogWarn, "Out of range.\n");
            return false;
        }
    } else if (pocType == 1) {
        bits.SkipBits(1);
        bits.GetSE();
        bits.GetSE();
        const uint32_t cycle = bits.GetUE();
        if (cycle >= 16)
            return false;
        for (uint32_t i = 0; i < cycle; ++i)
            bits.GetSE();
    } else if (pocType != 2) {
        return false;
    }
    bits.GetUE(); // max_num_ref_frames
    bits.SkipBits(1);
    const uint32_t widthInMbs = bits.GetUE() + 1;
    const uint32_t heightInUnits = bits.GetUE() + 1;
    const uint32_t frameMbsOnly = bits.GetBit();
    info.width = widthInMbs * 16;
    info.height = (2 - frameMbsOnly) * heightInUnits * 16;
    if (!frameMbsOnly) {
        info.interlaced = 1;
        bits.SkipBits(1);
    }
    bits.SkipBits(1); // direct_8x8_inference_flag
    if (bits.GetBit()) {
        // Crop units by chroma format: 4:2:0 halves both ways, 4:2:2 only across, 4:4:4 and monochrome neither.
        const uint32_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
        const uint32_t unitY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
        const uint32_t left = bits.GetUE(), right = bits.GetUE(), top = bits.GetUE(), bottom = bits.GetUE();
        info.width -= std::min<uint64_t>(info.width, uint64_t(unitX) * (uint64_t(left) + right));
        info.height -= std::min<uint64_t>(info.height, uint64_t(unitY) * (uint64_t(top) + bottom));
    }
    return true;
}

} // namespace

/// The VUI fields both SPS parsers read the same way, up to the colour description.
void ParseVuiAspectAndSignal(CGolombBitReader& bits, SPSInfo& info)
{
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
    if (!sps.empty())
        ParseSPS(sps.data() - 3, uint32_t(stream.end() - sps.begin()) + 3, info);
    return 0;
}

int32_t CAvcConvert::ParseSPS(const uint8_t* sps, uint32_t length, SPSInfo* info)
{
    if (!sps || length == 0 || !info)
        return -1;
    // The start code and the NAL header come off, then the emulation-prevention bytes.
    ByteView in(sps, std::min<uint32_t>(length, 256));
    for (size_t i = 0; i + 3 < in.size(); ++i)
        if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) {
            in = in.subspan(i + 4);
            break;
        }
    std::array<uint8_t, 256> work{};
    const size_t size = RemoveEmulationPrevention(in, work.data(), work.size());
    CGolombBitReader bits;
    bits.Init(work.data(), uint32_t(size));
    *info = {};
    if (!ParseAvcSps(bits, *info) || !bits.GetBit())
        return 0;
    ParseVuiAspectAndSignal(bits, *info);
    if (bits.GetBit()) {
        const uint32_t unitsInTick = bits.GetBits(32);
        const uint32_t timeScale = bits.GetBits(32);
        const int64_t ticks = 2 * int64_t(int32_t(unitsInTick));
        if (ticks != 0)
            info->frameRate = uint32_t(int32_t(int64_t(int32_t(timeScale)) / ticks));
    }
    return 0;
}

} // namespace Korvel::Wrapton
