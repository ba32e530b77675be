// Opus on libopus: PCM cut into frames of the configured duration, and packets on the wire either bare or each
// behind an 8-byte header (its length and the encoder's final range, both big-endian).
#pragma once

#include "audiocodec/Sublib.h"

namespace Korvel::AudioCodec::Opus {

struct EncoderParams {
    int32_t frequency = 0;
    int32_t channels = 0;
    int32_t bitrate = 0;     ///< Per channel.
    int32_t mode = 0;        ///< 0 voip, 1 audio, 2 restricted low delay.
    int32_t bitrateMode = 0; ///< 0 variable.
    int32_t bandwidth = 0;   ///< 0 narrow .. 4 full, 5 automatic.
    int32_t frameSize = 0;   ///< In 0.1 ms.
    int32_t maxPayload = 0;
    int32_t complexity = 0;
    int32_t inbandfec = 0;
    int32_t dtx = 0;
    int32_t packetLossPerc = 0;
    int32_t variableDuration = 0;
    int32_t packetHead = 0;
};

struct DecoderParams {
    int32_t frequency = 0;
    int32_t channels = 0;
    int32_t packetHead = 0;
};

constexpr size_t kHeaderBytes = 8;
/// The longest packet: 120 ms at the highest bit rate, six frames of at most 1275 bytes and their lengths. ffmpeg's
/// 120 ms stereo packets at 96 kbit/s already pass 1500 bytes.
constexpr size_t kMaxPacket = 6 * 1275 + 12;
/// A header announcing more than this is taken for noise and the stream resynchronised; our encoder's packets stay
/// far below it.
constexpr size_t kMaxHeaderedPacket = 1500;
/// What one packet can decode to: 120 ms of 48 kHz stereo.
constexpr int32_t kMaxPacketOutput = 5760 * 2 * 2;

enum Result : int32_t {
    kBadChannels = -4,
    kBadFrequency = -5,
    kBadMode = -6,
    kLibraryRefused = -8,
    kBadFrameSize = -9,
    kBadBandwidth = -10,
    kBadComplexity = -11,
    kBadPacketLoss = -12,
    kBadState = -13,
    kBadPacketHead = -15,
    kEncodeFailed = -16,
};

/// The input of the size-checked decode.
struct PacketInput {
    const uint8_t* data = nullptr;
    int32_t datalen = 0;
    int32_t framenum = 0; ///< Without the header: the number of packets, which repeat if input remains.
    const uint32_t* inpacketlen = nullptr; ///< Their lengths.
};

struct EncoderHandle;
struct DecoderHandle;

const char* Version();

int32_t CreateEncoder(EncoderHandle** handle);
int32_t ConfigureEncoder(EncoderHandle** handle, const EncoderParams* params);
int32_t Encode(EncoderHandle** handle, AudioInBuf* in, uint8_t* out, int32_t* produced);
int32_t DestroyEncoder(EncoderHandle** handle);

int32_t CreateDecoder(DecoderHandle** handle);
int32_t ResetDecoder(DecoderHandle** handle, const DecoderParams* params);
/// Decodes into `record->data` after the bytes already there, within the room of the last size query; what does not
/// fit is reported in `record->leftlen`.
int32_t Decode(DecoderHandle** handle, const uint8_t* data, int32_t length, AudioOutBuf* record);
int32_t DestroyDecoder(DecoderHandle** handle);
/// Sets and reports the output room for `length` input bytes.
int32_t OutputSize(DecoderHandle** handle, int32_t length, int32_t* size);
/// Decodes `in` straight into `out` with its frame bookkeeping, within the room of the last size query.
int32_t CheckedDecode(DecoderHandle** handle, const PacketInput* in, AudioOutBuf* out);

using EncoderTable =
    Audio_Sublib_Table<EncoderHandle, int32_t(EncoderHandle**, const EncoderParams*),
                       int32_t(EncoderHandle**, AudioInBuf*, uint8_t*, int32_t*), int32_t(EncoderHandle**)>;
using DecoderTable = Audio_Sublib_DecoderTable<DecoderHandle, int32_t(DecoderHandle**, const DecoderParams*),
                                               int32_t(DecoderHandle**, const uint8_t*, int32_t, AudioOutBuf*),
                                               int32_t(DecoderHandle**), int32_t(DecoderHandle**, int32_t, int32_t*),
                                               int32_t(DecoderHandle**, const PacketInput*, AudioOutBuf*)>;

constexpr EncoderTable kEncoderTable = {Version, CreateEncoder, ConfigureEncoder, Encode, DestroyEncoder};
constexpr DecoderTable kDecoderTable = {
    {Version, CreateDecoder, ResetDecoder, Decode, DestroyDecoder}, OutputSize, CheckedDecode};

} // namespace Korvel::AudioCodec::Opus
