// The MP3 encoder as a sub-library of the codec wrapper: opaque handle, complement-coded results.
#pragma once

#include "audiocodec/Sublib.h"

namespace Korvel::AudioCodec::Mp3 {

struct mp3EncHandle;

/// The configuration record. `bitrate` is in bit/s and is cut to kbit/s in place.
struct MP3_ENC_Param {
    uint32_t frequency;
    uint32_t bitrate;
    uint32_t channels;    ///< Low 4 bits: 1 or 2.
    uint32_t controlMode; ///< Low 4 bits: 1 turns the bit reservoir off.
};

enum Mp3EncResult : int32_t {
    kMp3EncOk = 0,
    kMp3EncBadRate = ~0,     ///< -1
    kMp3EncBadLength = ~1,   ///< -2
    kMp3EncBadBitRate = ~2,  ///< -3
    kMp3EncBadChannels = ~3, ///< -4
    kMp3EncBadOffset = ~4,   ///< -5
    kMp3EncBadDepth = ~5,    ///< -6
    kMp3EncNoHandle = ~6,    ///< -7: null, or not configured
    kMp3EncNoMemory = ~7,    ///< -8
};

const char* MP3_ENC_GetVersion();
int32_t MP3_ENC_Create(mp3EncHandle** handle);
/// Starts a new stream. A failed configuration leaves the encoder unconfigured.
int32_t MP3_ENC_Config(mp3EncHandle* handle, MP3_ENC_Param* param);
/// Appends to `out` what the input completes; `*length` is set to the bytes written.
int32_t MP3_ENC_Encode(mp3EncHandle* handle, const AudioInBuf* in, uint8_t* out, uint32_t* length);
int32_t MP3_ENC_Destroy(mp3EncHandle* handle);
/// The end of the stream: appends to `out` the partial frame, padded with silence, and everything the bit reservoir
/// held back, so that the stream ends in a whole frame; `*length` is set to the bytes written. The next encode starts
/// a new stream. `out` has room for a frame's bytes and 1024 more per channel.
int32_t MP3_ENC_Flush(mp3EncHandle* handle, uint8_t* out, uint32_t* length);

using EncoderTable =
    Audio_Sublib_Table<mp3EncHandle, int32_t(mp3EncHandle*, MP3_ENC_Param*),
                       int32_t(mp3EncHandle*, const AudioInBuf*, uint8_t*, uint32_t*), int32_t(mp3EncHandle*)>;

extern const EncoderTable kEncoderTable;

} // namespace Korvel::AudioCodec::Mp3
