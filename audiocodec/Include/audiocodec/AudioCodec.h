// The codec wrapper: the one entry point of the audio codec library. A caller creates a handle, configures it for
// one codec type, pushes data through it call by call and destroys it.
//
//     Audio_Handle* handle = nullptr;
//     Audio_Codec_Create(&handle);
//     Audio_Codec_Init(&handle, &config);          // -14: resample the PCM to the corrected config, retry
//     Audio_Codec_Main(&handle, &in, &out);        // 0, or 2 when out.data is a new wrapper-owned buffer
//     Audio_Codec_DeInit(&handle);
//
// Results: 0 success, small positive values for warnings, negative values for errors (AudioResult). Diagnostics go
// to standard error and end in "!!!".
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvel::AudioCodec {

/// Even values are encoders, the next odd value is the matching decoder: bit 0 is the direction. The values 4/5,
/// 20/21, 30/31, 50/51, 58/59 and 66/67 are known to the parameter correction but have no codec; every other value in
/// 0..69 has neither, and values outside 0..69 are not types.
enum class AUDIO_TYPE : int32_t {
    G711AEncoder = 0,
    G711ADecoder = 1,
    G711UEncoder = 2,
    G711UDecoder = 3,
    G726Encoder = 6,
    G726Decoder = 7,
    G729Encoder = 22,
    G729Decoder = 23,
    G7231Encoder = 24,
    G7231Decoder = 25,
    G722Encoder = 26,
    G722Decoder = 27,
    G7221Encoder = 28,
    G7221Decoder = 29,
    Mp2Encoder = 60,
    Mp2Decoder = 61,
    Mp3Encoder = 62,
    Mp3Decoder = 63,
    AacEncoder = 64,
    AacDecoder = 65,
    OpusEncoder = 68,
    OpusDecoder = 69,
};

constexpr int32_t kAudioTypeCount = 70;

constexpr bool IsValidAudioType(AUDIO_TYPE type)
{
    return int32_t(type) >= 0 && int32_t(type) < kAudioTypeCount;
}

constexpr bool IsDecoderType(AUDIO_TYPE type)
{
    return (int32_t(type) & 1) != 0;
}

/// Who provides the output buffer.
enum AudioAllocMode : int32_t {
    kAllocByCaller = 0,  ///< AudioOutBuf::data is the caller's buffer.
    kAllocByWrapper = 1, ///< The wrapper allocates and owns it; Init stores it in `outbuf`.
    kAllocSizeQuery = 3, ///< From the wrapper to a codec only: compute `outlen` for `inlen`, change nothing else.
};

/// Filled by the caller, read and corrected in place by the codec: after Init it shows the values actually used.
struct AUDIO_CODEC_Config {
    AUDIO_TYPE type = AUDIO_TYPE::G711AEncoder;
    int32_t frequency = 0; ///< Hz of the PCM (input of encoders, output of decoders).
    int32_t channels = 0;
    int32_t depth = 0;  ///< Bits per PCM sample: 16 for every codec.
    int32_t offset = 0; ///< Bytes per PCM sample frame: channels × depth / 8.
    int32_t bitrate = 0;
    int32_t alloc_mode = kAllocByCaller; ///< AudioAllocMode.
    const void* inbuf = nullptr;         ///< Kept by the handle; nothing reads through it.
    uint32_t inlen = 0;                  ///< The largest input per call that the output buffer is sized for.
    uint8_t* outbuf = nullptr;           ///< Written by Init in alloc_mode 1.
    uint32_t outlen = 0;                 ///< Output buffer size; written by the codec.
    int32_t code_format = 0;             ///< G.726, G.722.1: bit-packing order of the coded data, 0 or 1.
    int32_t standard = 0;                ///< G.726: 0 ITU, 1 ffmpeg; MP3 encoder: 0, or 3 for control mode 1.
    int32_t dtx = 0;                     ///< G.729: voice-activity detection; Opus: discontinuous transmission.
    int32_t packet_head = 0;             ///< Opus: 1 when every packet carries an 8-byte header.
    int32_t complexity = 0;              ///< Opus encoder, 0..10.
    int32_t profile = 0;                 ///< AAC: 0 LC, 1 Main, 3 LTP.
    int32_t block_size = 0;              ///< Checked by the parameter correction only.
    int32_t block_switch = 0;            ///< AAC: 0 normal, 1 no short blocks, 2 no long blocks.
    int32_t frame_size = 0;              ///< Opus frame duration in 0.1 ms: 25, 50, 100, 200, 400, 600.
    int32_t mode = 0;                    ///< Opus application: 0 voip, 1 audio, 2 restricted low delay.
    int32_t max_payload = 0;             ///< Opus encoder: the largest packet in bytes.
    int32_t packet_loss_perc = 0;        ///< Opus expected packet loss, 0..100.
    int32_t bandwidth = 0;               ///< Opus: 0 NB .. 4 FB, 5 automatic; G.722.1: coder bandwidth in Hz.
    int32_t bitrate_Mode = 0;            ///< Opus: 0 variable bit rate, 1 not.
    int32_t inbandfec = 0;               ///< Opus in-band forward error correction, 0/1.
    int32_t variable_duration = 0;       ///< Opus variable frame duration, 0/1.
};

/// The input of one call: PCM for encoders, coded bytes for decoders. Encoders may overwrite `frequency`, `depth`,
/// `offset` and `channels` with what their codec requires.
struct AudioInBuf {
    const uint8_t* data = nullptr;
    int32_t frequency = 0;
    int32_t datalen = 0;
    int32_t depth = 0;
    int32_t offset = 0;
    int32_t channels = 0;
};

constexpr int32_t kMaxFramesPerCall = 100;

/// The output of one call, owned by the caller and filled by the codec.
struct AudioOutBuf {
    uint8_t* data = nullptr; ///< The caller's buffer, or the wrapper's in alloc_mode 1.
    int32_t frequency = 0;
    int32_t datalen = 0; ///< Output bytes written in this call.
    int32_t depth = 0;
    int32_t offset = 0;
    int32_t channels = 0;
    int32_t samplenum = 0; ///< 16-bit samples (all channels together) consumed or produced.
    int32_t framenum = 0;  ///< Frames produced (encoders) or decoded (decoders); the entries of `framelen` in use.
    int32_t leftlen = 0;   ///< Input bytes not consumed, which the caller feeds again.
    uint32_t inpacketlen[kMaxFramesPerCall] = {}; ///< Per-packet input lengths, for the size-checked Opus decode.
    uint32_t framelen[kMaxFramesPerCall] = {};    ///< Byte count of each frame produced, in output order.
};

static_assert(sizeof(AudioInBuf) == 32);
static_assert(sizeof(AudioOutBuf) == 840);
static_assert(offsetof(AudioOutBuf, framelen) == 440);

/// Results of the wrapper's functions.
enum AudioResult : int32_t {
    kAudioOk = 0,
    kAudioNoInput = 1,   ///< Main: input length below 1, or the grown output buffer could not be allocated.
    kAudioNewBuffer = 2, ///< Main: success, and the output buffer was replaced: take the output's `data`.
    kAudioNoMemory = -1,
    kAudioNullArgument = -2,
    kAudioProcessFailed = -4,
    kAudioConfigFailed = -6, ///< The codec object could not be made, or the codec refused the configuration.
    kAudioUnsupported = -12, ///< No codec for the type, or the handle has no direction.
    kAudioDeInitFailed = -13,
    kAudioResample = -14, ///< Encoder: frequency, channels or offset were corrected; resample and Init again.
    kAudioDecoderConfigFailed = -17,
    kAudioRevisionMismatch = -18,
};

/// Commands of Audio_Codec_Control.
enum AudioControl : int32_t {
    kControlCheckRevision = 0,
    kControlReconfigure = 1,
};

/// Opaque; allocated and freed by the library.
struct Audio_Handle;

/// The wrapper's revision, "320009".
const char* Audio_Codec_GetVersion();

/// Stores a new unconfigured handle through `handle`.
int32_t Audio_Codec_Create(Audio_Handle** handle);

/// Selects, initialises and configures the codec of `config->type`; `config` is corrected in place. With the same type
/// again it reconfigures the running codec; with another type it replaces it.
int32_t Audio_Codec_Init(Audio_Handle** handle, AUDIO_CODEC_Config* config);

/// One encode or decode call.
int32_t Audio_Codec_Main(Audio_Handle** handle, AudioInBuf* in, AudioOutBuf* out);

/// Ends the encoder's stream: what it holds back (a partial frame, the codec's look-ahead, the MP3 bit reservoir) is
/// encoded, padded with silence, into `out` like the output of a Main call, with the same answers (2 when the
/// wrapper's buffer was replaced). An encoder that holds nothing, and every decoder, give no output. The next Main
/// starts a new stream. With alloc_mode 0 the caller's buffer must hold five of the codec's largest frames, and for
/// MP3 one frame and 1024 bytes per channel (the reservoir's main data and the headers queued behind it).
int32_t Audio_Codec_Flush(Audio_Handle** handle, AudioOutBuf* out);

/// Ends the handle. The caller drops its pointer afterwards.
int32_t Audio_Codec_DeInit(Audio_Handle** handle);

/// kControlReconfigure runs Audio_Codec_Init with `config`; kControlCheckRevision stores the linked codec's revision
/// through `version` and compares it with the one expected for `config->type`.
int32_t Audio_Codec_Control(Audio_Handle** handle, int32_t command, AUDIO_CODEC_Config* config, const char** version);

} // namespace Korvel::AudioCodec
