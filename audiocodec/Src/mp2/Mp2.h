// MPEG-1 and MPEG-2 audio layer II. The coding runs on libavcodec's layer II encoder and decoder; the PCM staging
// into frames of 1152 samples and the decoder's framing of the byte stream (resynchronisation, frames split over
// calls, free format) are this library's own.
#pragma once

#include "audiocodec/Sublib.h"

namespace Korvel::AudioCodec::Mp2 {

struct EncoderParams {
    int32_t frequency = 0;
    int32_t bitrate = 0;
    int32_t channels = 0;
};

constexpr int32_t kFrameSamples = 1152;
/// The largest frame, with room for a padding byte.
constexpr int32_t kMaxFrameBytes = 1792;
/// A stereo frame of PCM: the room that the size-checked decode keeps for the next frame.
constexpr int32_t kFramePcmBytes = 2 * kFrameSamples * 2;

// The encoder's results, in its own order.
enum EncoderResult : int32_t {
    kNullArgument = -1,
    kNoMemory = -2,
    kBadFrequency = -2,
    kBadBitrate = -3,
    kNotReady = -2,
    kBadChannels = -3,
    kBadLength = -4,
    kBadDepth = -5,
    kBadOffset = -6,
    kEncodeFailed = -7,
};

constexpr int32_t kDecoderBadLength = -10;

struct EncoderHandle;
struct DecoderHandle;

const char* EncoderVersion();
int32_t CreateEncoder(EncoderHandle** handle);
int32_t ConfigureEncoder(EncoderHandle* handle, const EncoderParams* params);
int32_t Encode(EncoderHandle* handle, AudioInBuf* in, uint8_t* out, int32_t* produced);
int32_t DestroyEncoder(EncoderHandle* handle);
/// Encodes the samples of a partial frame, padded with silence, as the last frame; nothing when none wait.
int32_t FlushEncoder(EncoderHandle* handle, uint8_t* out, int32_t* produced);

const char* DecoderVersion();
int32_t CreateDecoder(DecoderHandle** handle);
int32_t ResetDecoder(DecoderHandle* handle, const AUDIO_CODEC_Config* config);
/// Decodes every whole frame into `record->data` after the bytes already there.
int32_t Decode(DecoderHandle* handle, const uint8_t* data, int32_t length, AudioOutBuf* record);
int32_t DestroyDecoder(DecoderHandle* handle);
int32_t OutputSize(DecoderHandle** handle, int32_t length, int32_t* size);
/// Decodes while the room of the last size query holds a stereo frame; the rest is reported in `leftlen`.
int32_t CheckedDecode(DecoderHandle* handle, const uint8_t* data, int32_t length, AudioOutBuf* out);

using EncoderTable =
    Audio_Sublib_Table<EncoderHandle, int32_t(EncoderHandle*, const EncoderParams*),
                       int32_t(EncoderHandle*, AudioInBuf*, uint8_t*, int32_t*), int32_t(EncoderHandle*)>;
using DecoderTable = Audio_Sublib_DecoderTable<DecoderHandle, int32_t(DecoderHandle*, const AUDIO_CODEC_Config*),
                                               int32_t(DecoderHandle*, const uint8_t*, int32_t, AudioOutBuf*),
                                               int32_t(DecoderHandle*), int32_t(DecoderHandle**, int32_t, int32_t*),
                                               int32_t(DecoderHandle*, const uint8_t*, int32_t, AudioOutBuf*)>;

constexpr EncoderTable kEncoderTable = {EncoderVersion, CreateEncoder, ConfigureEncoder, Encode, DestroyEncoder};
constexpr DecoderTable kDecoderTable = {
    {DecoderVersion, CreateDecoder, ResetDecoder, Decode, DestroyDecoder}, OutputSize, CheckedDecode};

} // namespace Korvel::AudioCodec::Mp2
