/*
 * Finds H.265 units by type in a byte stream, copies them out behind a 16-bit length, and decodes
 * sequence parameter sets. Both SPS parsers first strip the escape bytes into a fixed work buffer
 * and then read it in syntax order, so fields nobody wants must still be consumed with their exact
 * width, or the later ones shift. `ParseSPS` starts after the 2-byte unit header and reads on to
 * the timing fields for size and rate. `parseSPSForHvcDecoderConfig` starts at the header and
 * stops after the bit depths.
 */
#include "HvcConvert.h"
#include "GolombBitReader.h"
#include "Log.h"
#include "NalUnits.h"

#include <array>
#include <memory>

namespace Korvel::Wrapton {
namespace {

constexpr uint8_t kNalVps = 32;
constexpr uint8_t kNalSps = 33;
constexpr uint8_t kNalPps = 34;
constexpr uint8_t kNalPrefixSei = 39;
constexpr uint32_t kWorkSize = 256;

uint8_t HevcType(ByteView unit)
{
    // The type is the six bits below the top bit of the first header byte: 0x42 gives 33, an SPS.
    // The unit must not be empty.
    return unit[0] >> 1 & 0x3F;
}

int32_t CopyUnit(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity, uint8_t type)
{
    if (!dst || capacity == 0)
        return -1;
    if (!src)
        return 0;
    const ByteView unit = FindNalUnit({src, length}, [&](ByteView u) { return HevcType(u) == type; });
    // The 2 bytes of the length prefix count against the capacity, and a unit longer than 65535
    // bytes could not be described by that prefix.
    if (unit.empty() || unit.size() + 2 > capacity || unit.size() > UINT16_MAX)
        return 0;
    StoreU16BE(dst, uint16_t(unit.size()));
    CopyBytes(dst + 2, unit);
    return int32_t(unit.size() + 2);
}

/// The sub-layer part of profile_tier_level after the general fields.
void SkipSubLayers(CGolombBitReader& bits, uint32_t maxSubLayersMinus1)
{
    // Eight entries cover the largest value that the callers' 3-bit field can hold, 7.
    std::array<bool, 8> profile{}, level{};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profile[i] = bits.GetBit();
        level[i] = bits.GetBit();
    }
    // The flag pairs are padded to eight whenever there is a sub-layer: with 2 sub-layers, 4 flag
    // bits are followed by 12 padding bits. The flags of all sub-layers come before the data of
    // the first, hence the two loops.
    if (maxSubLayersMinus1 > 0)
        bits.SkipBits(2 * (8 - maxSubLayersMinus1));
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profile[i])
            bits.SkipBits(88);
        if (level[i])
            bits.SkipBits(8);
    }
}

/// profile_tier_level of a sequence parameter set, whose profile is present.
void ParseProfileTierLevel(CGolombBitReader& bits, uint32_t maxSubLayersMinus1)
{
    bits.SkipBits(8 + 32 + 48 + 8); // general profile and level
    SkipSubLayers(bits, maxSubLayersMinus1);
}

void ParseScalingListData(CGolombBitReader& bits)
{
    // The largest size codes only matrices 0 and 3, so its step is 3.
    for (uint32_t size = 0; size < 4; ++size)
        for (uint32_t matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
            // A 0 flag means the list is copied from another one, and a single code stands in
            // place of the coefficients.
            if (!bits.GetBit()) {
                bits.GetUE();
                continue;
            }
            if (size > 1)
                bits.GetSE();
            // This gives 16 coefficients for size 0 and 64 for the larger sizes, which have a
            // separate DC value from size 2 on.
            const uint32_t count = std::min(64u, 1u << (4 + 2 * size));
            for (uint32_t i = 0; i < count; ++i)
                bits.GetSE();
        }
}

/// The short-term reference picture sets; false when one cannot be.
bool SkipShortTermSets(CGolombBitReader& bits, uint32_t count)
{
    // Each set's number of pictures, which a predicted set after it walks over (H.265 7.4.8).
    std::array<uint32_t, 64> pictures{};
    // `count` must not exceed 64, the size of `pictures`; `ParseSPS` checks this before the call.
    for (uint32_t set = 0; set < count; ++set) {
        // The first set has nothing to be predicted from, so its prediction flag is not in the
        // stream and must not be read.
        if (set != 0 && bits.GetBit()) {
            bits.SkipBits(1);
            bits.GetUE();
            uint32_t used = 0;
            // The bound is inclusive: a predicted set has one entry for each picture of the set
            // before it and one for that set itself.
            for (uint32_t j = 0; j <= pictures[set - 1]; ++j) {
                const bool current = bits.GetBit();
                // The second flag is coded only when the first is 0, so the short circuit decides
                // how many bits are consumed.
                const bool delta = current || bits.GetBit();
                used += delta ? 1 : 0;
            }
            // The cap keeps the walk of a following predicted set to at most 33 entries.
            pictures[set] = std::min(used, 32u);
            continue;
        }
        const uint32_t negative = bits.GetUE();
        const uint32_t positive = bits.GetUE();
        // Limiting each number also keeps their sum from wrapping and within the cap of 32 used
        // above.
        if (negative > 16 || positive > 16)
            return false;
        for (uint32_t i = 0; i < negative + positive; ++i) {
            bits.GetUE();
            bits.SkipBits(1);
        }
        pictures[set] = negative + positive;
    }
    return true;
}

int32_t Refuse(const char* message)
{
    WT_LOG(Platform::kLogWarn, "%s", message);
    return -1;
}

/// Copies an SPS into `work` without its emulation-prevention bytes.
uint32_t Unescape(const uint8_t* sps, uint32_t length, std::array<uint8_t, kWorkSize>& work)
{
    // The returned count becomes the reader's size, so a parser that runs past it reads 1-bits and
    // not the zero filling of `work`.
    return uint32_t(RemoveEmulationPrevention({sps, length}, work.data(), work.size()));
}

} // namespace

int32_t CHvcConvert::ConvertToLengthPrefixed(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity)
{
    return ConvertNalsToLengthPrefixed(src ? ByteView(src, length) : ByteView(), dst, capacity);
}

uint32_t CHvcConvert::NeededSize(const uint8_t* src, uint32_t length)
{
    return src ? uint32_t(LengthPrefixedSize({src, length})) : 0;
}

int32_t CHvcConvert::GetVPS(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity)
{
    return CopyUnit(src, length, dst, capacity, kNalVps);
}

int32_t CHvcConvert::GetSPS(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity)
{
    return CopyUnit(src, length, dst, capacity, kNalSps);
}

int32_t CHvcConvert::GetPPS(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity)
{
    return CopyUnit(src, length, dst, capacity, kNalPps);
}

int32_t CHvcConvert::GetSEI(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t capacity)
{
    return CopyUnit(src, length, dst, capacity, kNalPrefixSei);
}

int32_t CHvcConvert::FindAndParseSPS(const uint8_t* data, uint32_t length, SPSInfo* info)
{
    if (!data || length == 0)
        return -1;
    const ByteView stream(data, length);
    const ByteView sps = FindNalUnit(stream, [](ByteView u) { return HevcType(u) == kNalSps; });
    // The result reports only missing data: without an SPS, or with one that `ParseSPS` refuses,
    // it is still 0, so a caller has to judge by the fields of `info`.
    if (sps.size() > 2)
        ParseSPS(sps.data() + 2, uint32_t(stream.end() - sps.begin()) - 2, info);
    return 0;
}

int32_t CHvcConvert::ParseSPS(const uint8_t* sps, uint32_t length, SPSInfo* info)
{
    if (!sps || length == 0 || !info)
        return -1;
    std::array<uint8_t, kWorkSize> work{};
    CGolombBitReader bits;
    bits.Init(work.data(), Unescape(sps, length, work));

    if (bits.GetBits(4) >= 16)
        return Refuse("sps video parameter set id is out of range.\n");
    const uint32_t maxSubLayersMinus1 = bits.GetBits(3);
    if (maxSubLayersMinus1 == 7)
        return Refuse("sps max_sub_layer  is out of range.\n");
    bits.SkipBits(1);
    ParseProfileTierLevel(bits, maxSubLayersMinus1);
    if (bits.GetUE() >= 16)
        return Refuse("sps id  is out of range.\n");
    uint32_t chroma = bits.GetUE();
    if (chroma >= 4)
        return Refuse("chroma_format_idc is invalid.\n");
    // With separately coded colour planes each plane is handled like a monochrome picture, so
    // cropping then counts in single samples and the depth comparison below does not apply.
    if (chroma == 3 && bits.GetBit())
        chroma = 0;
    uint64_t width = bits.GetUE(), height = bits.GetUE();
    if (bits.GetBit()) {
        static constexpr uint32_t kSubWidth[] = {1, 2, 2, 1}, kSubHeight[] = {1, 2, 1, 1};
        const uint64_t left = bits.GetUE(), right = bits.GetUE(), top = bits.GetUE(), bottom = bits.GetUE();
        // Crop offsets count in chroma units: at 4:2:0 a height of 1088 with a bottom offset of 4
        // becomes 1088 − 2 × 4 = 1080. The minimum stops an oversized crop at 0 instead of
        // wrapping.
        width -= std::min(width, kSubWidth[chroma] * (left + right));
        height -= std::min(height, kSubHeight[chroma] * (top + bottom));
    }
    // The size is stored before the remaining checks, so `info` may have changed even when the
    // result is −1.
    info->width = uint32_t(width);
    info->height = uint32_t(height);
    const uint32_t lumaDepth = bits.GetUE() + 8, chromaDepth = bits.GetUE() + 8;
    if (lumaDepth != chromaDepth && chroma != 0)
        return Refuse("bit_depth_luma not equal bit_depth_chroma.\n");
    const uint32_t pocLsbMinus4 = bits.GetUE();
    if (pocLsbMinus4 > 12)
        return Refuse("pic_order_cnt_lsb out range.\n");
    const bool orderingForAll = bits.GetBit();
    // The three values come once for each sub-layer or, with the flag at 0, just for the highest:
    // for a `maxSubLayersMinus1` of 2 that is three rounds or one.
    for (uint32_t i = orderingForAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        bits.GetUE();
        bits.GetUE();
        bits.GetUE();
    }
    const uint64_t minCoding = uint64_t(bits.GetUE()) + 3;
    if (minCoding < 3 || minCoding > 30)
        return Refuse("log2_min_luma_coding_block_size Invalid.\n");
    if (bits.GetUE() >= 31)
        return Refuse("log2_diff_max_min_luma_coding_block_size Invalid.\n");
    const uint64_t minTransform = uint64_t(bits.GetUE()) + 2;
    if (minTransform < 2 || minTransform >= minCoding)
        return Refuse("log2_min_luma_transform_block_size Invalid.\n");
    if (bits.GetUE() > 30)
        return Refuse("log2_diff_max_min_luma_transform_block_size Invalid.\n");
    bits.GetUE();
    bits.GetUE();
    // The second flag exists only if the first is 1, and the lists follow only if both are.
    if (bits.GetBit() && bits.GetBit())
        ParseScalingListData(bits);
    bits.SkipBits(2);
    if (bits.GetBit()) {
        bits.SkipBits(8);
        bits.GetUE();
        bits.GetUE();
        bits.SkipBits(1);
    }
    const uint32_t sets = bits.GetUE();
    if (sets >= 65 || !SkipShortTermSets(bits, sets))
        return -1;
    if (bits.GetBit()) {
        const uint32_t longTerm = bits.GetUE();
        if (longTerm >= 33)
            return -1;
        // Each entry is a picture order count of `pocLsbMinus4` + 4 bits and a 1-bit flag, which
        // is why the earlier value was kept.
        for (uint32_t i = 0; i < longTerm; ++i)
            bits.SkipBits(pocLsbMinus4 + 4 + 1);
    }
    bits.SkipBits(2);
    if (bits.GetBit()) {
        ParseVuiAspectAndSignal(bits, *info);
        bits.SkipBits(3);
        if (bits.GetBit())
            for (int i = 0; i < 4; ++i)
                bits.GetUE();
        if (bits.GetBit()) {
            const uint32_t unitsInTick = bits.GetBits(32);
            const uint32_t timeScale = bits.GetBits(32);
            // The division drops the fraction: 60000 / 1001 gives 59. A zero divisor or a rate
            // below 1 is not stored.
            if (unitsInTick != 0 && timeScale / unitsInTick != 0)
                info->frameRate = timeScale / unitsInTick;
        }
    }
    if (info->frameRate == 0)
        info->frameRate = 25;
    return 0;
}

int32_t CH265ESParser::parseSPSForHvcDecoderConfig(const uint8_t* sps, uint32_t length, HvcCRecord* record)
{
    if (!sps || length == 0 || !record)
        return -1;
    std::array<uint8_t, kWorkSize> work{};
    CGolombBitReader bits;
    bits.Init(work.data(), Unescape(sps, length, work));
    bits.SkipBits(1);
    if (bits.GetBits(6) != kNalSps)
        return Refuse("Error NAL type, need SPS!\n");
    // Passes the rest of the unit header (6 and 3 bits) and the 4-bit video parameter set id.
    bits.SkipBits(6 + 3 + 4);
    const uint32_t maxSubLayersMinus1 = bits.GetBits(3);
    bits.SkipBits(1);
    record->profile = uint8_t(bits.GetBits(8));
    record->compatibilityFlags = bits.GetBits(32);
    for (uint16_t& flags : record->constraintFlags)
        flags = uint16_t(bits.GetBits(16));
    record->level = uint8_t(bits.GetBits(8));
    SkipSubLayers(bits, maxSubLayersMinus1);
    bits.GetUE();
    const uint32_t chroma = bits.GetUE();
    // The unused upper bits of the byte are set to 1, as the record stores them: chroma format 1
    // becomes 0xFD. The bit depths below do the same with five bits, so 2 becomes 0xFA.
    record->chromaFormat = uint8_t(chroma | 0xFC);
    if (chroma == 3)
        bits.SkipBits(1);
    bits.GetUE();
    bits.GetUE();
    if (bits.GetBit())
        for (int i = 0; i < 4; ++i)
            bits.GetUE();
    record->bitDepthLumaMinus8 = uint8_t(bits.GetUE() | 0xF8);
    record->bitDepthChromaMinus8 = uint8_t(bits.GetUE() | 0xF8);
    return 0;
}

int32_t CH265ESParser::GetHvcDecoderConfig(const uint8_t* sps, uint32_t length, HvcDecoderConfig* config)
{
    if (!config)
        return -1;
    // Parsing into a record of its own leaves `config` untouched on failure. On success only the
    // fields copied below change; the caller sets the others.
    auto record = std::make_unique<HvcCRecord>();
    *record = {};
    if (parseSPSForHvcDecoderConfig(sps, length, record.get()) != 0)
        return -1;
    config->profile = record->profile;
    config->compatibilityFlags = record->compatibilityFlags;
    for (int i = 0; i < 3; ++i)
        config->constraintFlags[i] = record->constraintFlags[i];
    config->level = record->level;
    config->chromaFormat = record->chromaFormat;
    config->bitDepthLumaMinus8 = record->bitDepthLumaMinus8;
    config->bitDepthChromaMinus8 = record->bitDepthChromaMinus8;
    return 0;
}

} // namespace Korvel::Wrapton
