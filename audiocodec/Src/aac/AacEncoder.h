// AAC encoding into ADTS frames, on libavcodec's own AAC encoder: the PCM is collected into frames of 1024 samples
// per channel, and each raw block that the encoder returns gets its 7-byte header.
//
// What the options do here: the profile chooses low complexity, main or long-term prediction (the last one as an
// experimental feature of that encoder); the bit rate is the total of all channels. The block switch (normal, no
// short blocks, no long blocks) has no counterpart and is accepted and ignored: the encoder always decides the block
// types itself. Mid/side stereo, intensity stereo and noise substitution are off; the encoder's own choices of
// bandwidth and temporal noise shaping stay in force. Interleaved PCM of three to six channels is in the order of
// the layouts 3.0 (front left, front right, centre), 4.0 (and back centre), 5.0 (front left, front right, centre,
// back left, back right) and 5.1 (front left, front right, centre, low frequency, back left, back right).
#pragma once

#include "audiocodec/Sublib.h"

namespace Korvel::AudioCodec::Aac {

struct EncoderParams {
    int32_t frequency = 0;
    int32_t channels = 0;
    int32_t bitrate = 0; ///< bit/s of all channels together.
    int32_t options = 0; ///< Profile × 16 + block switch (which has no counterpart here and is ignored).
};

enum Profile : int32_t {
    kLowComplexity = 0,
    kMain = 1,
    kLongTermPrediction = 3,
};

constexpr int32_t kFrameSamples = 1024;
/// The most that a frame may take per channel, and the header in front of it.
constexpr int32_t kMaxBytesPerChannel = 768;
constexpr int32_t kHeaderBytes = 7;

constexpr int32_t kOpenFailed = SublibError(0); ///< -1, like a shortage of memory.
constexpr int32_t kCloseFailed = -4;
constexpr int32_t kRefused = -6;
constexpr int32_t kBadOffset = -7;
constexpr int32_t kBadChannels = -8;
constexpr int32_t kEncodeFailed = -9;

struct EncoderHandle;

const char* Version();
int32_t Create(EncoderHandle** handle);
int32_t Configure(const EncoderParams* params, EncoderHandle** handle);
int32_t Encode(EncoderHandle* handle, AudioInBuf* in, uint8_t* out, int32_t* produced);
int32_t Destroy(EncoderHandle* handle);
/// The output room that `length` input bytes can need.
int32_t OutputSize(EncoderHandle* handle, int32_t length, int32_t* size);
/// Encodes what is buffered, padded with silence, and drains the encoder; the next Encode starts a new stream.
int32_t Flush(EncoderHandle* handle, uint8_t* out, int32_t* produced);

using EncoderTable =
    Audio_Sublib_Table<EncoderHandle, int32_t(const EncoderParams*, EncoderHandle**),
                       int32_t(EncoderHandle*, AudioInBuf*, uint8_t*, int32_t*), int32_t(EncoderHandle*)>;

constexpr EncoderTable kEncoderTable = {Version, Create, Configure, Encode, Destroy};

} // namespace Korvel::AudioCodec::Aac
