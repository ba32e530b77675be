/*
 * Builds the setup data that containers keep apart from the samples, each from coded frames handed
 * in. The AVC and HEVC builders pick the parameter sets out of an Annex-B frame and return a new
 * record that owns its bytes, whereas the MPEG-4 search returns a view that lives only as long as
 * the caller's frame. Input that lacks what is needed gives an empty result.
 */
#include "CodecConfig.h"

#include "HvcConvert.h"
#include "NalUnits.h"
#include "common/Adts.h"
#include "common/ByteWriter.h"
#include "common/Scan.h"

#include <memory>

namespace Korvel::Wrapton {
namespace {

// Stored as the size less one: 3 announces 4-byte lengths, which the samples written beside the
// record must use.
constexpr uint8_t kLengthSizeMinusOne = 3;

// The type is the six bits below the top one: 0x42 gives 33, an SPS.
uint8_t HevcType(ByteView unit)
{
    return unit[0] >> 1 & 0x3F;
}

} // namespace

Bytes BuildAvcDecoderConfig(ByteView frame)
{
    const ByteView sps = FindNalUnit(frame, [](ByteView u) { return (u[0] & 0x1F) == 7; });
    const ByteView pps = FindNalUnit(frame, [](ByteView u) { return (u[0] & 0x1F) == 8; });
    // Four bytes cover the NAL header and the three copied below; the upper limits come from the
    // record's 16-bit length fields.
    if (sps.size() < 4 || pps.empty() || sps.size() > UINT16_MAX || pps.size() > UINT16_MAX)
        return {};
    ByteWriter out;
    out.U8(1);
    out.Write(sps.subspan(1, 3)); // profile_idc, constraint flags, level_idc
    out.U8(0xFC | kLengthSizeMinusOne);
    out.U8(0xE0 | 1);
    out.U16BE(uint16_t(sps.size()));
    out.Write(sps);
    out.U8(1);
    out.U16BE(uint16_t(pps.size()));
    out.Write(pps);
    return Bytes(out.View().begin(), out.View().end());
}

Bytes BuildHvcDecoderConfig(ByteView frame)
{
    // The size test guarantees that the byte behind the two-byte NAL header, read below as sps[2],
    // exists.
    const ByteView sps = FindNalUnit(frame, [](ByteView u) { return u.size() > 2 && HevcType(u) == 33; });
    auto record = std::make_unique<HvcCRecord>();
    *record = {};
    if (sps.size() < 3 ||
        CH265ESParser::parseSPSForHvcDecoderConfig(sps.data(), uint32_t(sps.size()), record.get()) != 0)
        return {};
    // The byte after the SPS's NAL header: vps id (4), max_sub_layers_minus1 (3), temporal_id_nesting (1).
    const uint8_t layers = sps[2];
    ByteWriter out;
    out.U8(1);
    out.U8(record->profile);
    out.U32BE(record->compatibilityFlags);
    for (uint16_t flags : record->constraintFlags)
        out.U16BE(flags);
    out.U8(record->level);
    out.U16BE(0xF000); // min_spatial_segmentation_idc unknown
    out.U8(0xFC);      // parallelismType unknown
    out.U8(record->chromaFormat);
    out.U8(record->bitDepthLumaMinus8);
    out.U8(record->bitDepthChromaMinus8);
    out.U16BE(0); // avgFrameRate unknown
    // For layers = 0x01 this is 1 << 3 | 1 << 2 | 3 = 0x0F: one sub-layer, nested, 4-byte lengths.
    out.U8(uint8_t(((layers >> 1 & 7) + 1) << 3 | (layers & 1) << 2 | kLengthSizeMinusOne));
    // The number of arrays is known only after the loop, so a zero holds its place until PatchU8.
    const size_t arraysAt = out.Size();
    out.U8(0);
    uint8_t arrays = 0;
    for (uint8_t type : {32, 33, 34}) {
        const ByteView unit = FindNalUnit(frame, [&](ByteView u) { return HevcType(u) == type; });
        // A missing or oversized set is left out and not counted, so the record may hold fewer
        // than three arrays.
        if (unit.empty() || unit.size() > UINT16_MAX)
            continue;
        out.U8(0x80 | type); // complete: no parameter sets of this type in the samples are needed
        out.U16BE(1);
        out.U16BE(uint16_t(unit.size()));
        out.Write(unit);
        ++arrays;
    }
    out.PatchU8(arraysAt, arrays);
    return Bytes(out.View().begin(), out.View().end());
}

std::optional<std::array<uint8_t, 2>> AudioSpecificConfigFromAdts(ByteView frames)
{
    std::optional<std::array<uint8_t, 2>> config;
    ForEachAdtsFrame(frames, [&](ByteView frame) {
        if (config)
            return;
        if (const auto header = ReadAdtsHeader(frame))
            config = PackAudioSpecificConfig(header->profile, header->sampleRateIndex, header->channelConfiguration);
    });
    return config;
}

ByteView FindMpeg4Config(ByteView frame)
{
    const size_t first = FindStartCode(frame);
    if (first == kNotFound)
        return {};
    // The search resumes behind the 00 00 01 just seen. With start codes at 0, 20 and 45, the last
    // being a picture, bytes 0 to 44 are returned.
    for (size_t at = first; at != kNotFound; at = FindStartCode(frame, at + 3))
        if (frame[at + 3] == 0xB6)
            return frame.subspan(first, at - first);
    return {};
}

} // namespace Korvel::Wrapton
