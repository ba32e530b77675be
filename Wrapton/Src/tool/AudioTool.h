// Finds the coded frames in a buffer of ADTS-framed AAC or MPEG audio one at a time, for writers whose samples
// must each be exactly one frame.
#pragma once

#include <cstdint>

namespace Korvel::Wrapton {

struct MpegAudioInfo {
    const uint8_t* frame = nullptr;
    uint32_t frameLength = 0;
    uint32_t version = 1; ///< The header's two version bits: 3 MPEG-1, 2 MPEG-2.
    uint32_t layer = 0;   ///< The two layer bits: 3 Layer I, 2 Layer II, 1 Layer III.
    uint32_t sampleRate = 0;
    uint32_t bitrate = 0; ///< Bits per second, for Layer II only.
    uint32_t padding = 0;
};

struct AdtsInfo {
    const uint8_t* frame = nullptr;
    uint32_t frameLength = 0; ///< Header included.
    uint32_t sampleRate = 0;
    uint32_t channelConfiguration = 0;
};

/// Returns the bytes consumed and sets the frame found, if any (null and 0 otherwise). AAC (26) and MPEG audio
/// (31) are split by their headers; any other encode type is one frame.
int32_t split_audio_frame(const uint8_t* data, int32_t length, uint32_t encodeType, const uint8_t** frameStart,
                          uint32_t* frameLength);
/// ADTS frames without CRC.
int32_t split_aac_frame(const uint8_t* data, int32_t length, const uint8_t** frameStart, uint32_t* frameLength);
/// MPEG-1 and MPEG-2 audio, frame lengths by the Layer II rule.
int32_t split_mpeg_frame(const uint8_t* data, int32_t length, const uint8_t** frameStart, uint32_t* frameLength);
int32_t get_mpeg_info(const uint8_t* data, int32_t length, MpegAudioInfo* info);
int32_t get_aac_info(const uint8_t* data, int32_t length, AdtsInfo* info);

} // namespace Korvel::Wrapton
