// The decoder configurations that file writers store in place of in-band headers, built from a coded frame:
// avcC and hvcC from the parameter sets, the AudioSpecificConfig from an ADTS header, and the MPEG-4 Part 2
// configuration that precedes the first picture. MP4, FLV, AVI, Matroska and TS writers share these.
#pragma once

#include "common/Bytes.h"

#include <optional>

namespace Korvel::Wrapton {

/// The AVCDecoderConfigurationRecord (ISO/IEC 14496-15) of the first SPS and PPS of an Annex-B frame, with
/// 4-byte lengths; empty when either is missing.
Bytes BuildAvcDecoderConfig(ByteView frame);

/// The HEVCDecoderConfigurationRecord of the first VPS, SPS and PPS of an Annex-B frame, with 4-byte lengths;
/// empty when the SPS is missing or does not parse.
Bytes BuildHvcDecoderConfig(ByteView frame);

/// The two-byte AudioSpecificConfig of the first ADTS header in `frames`.
std::optional<std::array<uint8_t, 2>> AudioSpecificConfigFromAdts(ByteView frames);

/// Calls `take(frame)` for each ADTS frame of `frames` in order; bytes that are no frame are skipped.
template <typename Take>
void ForEachAdtsFrame(ByteView frames, Take take);

/// The configuration of an MPEG-4 Part 2 key frame: from its first start code up to the first picture
/// (00 00 01 B6); empty when the frame begins with a picture or has none of either.
ByteView FindMpeg4Config(ByteView frame);

} // namespace Korvel::Wrapton

#include "AudioTool.h"

template <typename Take>
void Korvel::Wrapton::ForEachAdtsFrame(ByteView frames, Take take)
{
    while (!frames.empty()) {
        const uint8_t* start = nullptr;
        uint32_t length = 0;
        const int32_t consumed =
            split_aac_frame(frames.data(), int32_t(std::min<size_t>(frames.size(), INT32_MAX)), &start, &length);
        if (start)
            take(ByteView(start, length));
        if (consumed <= 0)
            return;
        frames = frames.subspan(size_t(consumed));
    }
}
