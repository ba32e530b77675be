// The audio re-encoder of the converters: decodes a frame's audio, fits the PCM to the encoder (rate, channels,
// depth) and encodes it again, rewriting the frame record to describe the new audio.
#pragma once

#include "Sievra/SievraTypes.h"
#include "Wrapton/Wrapton.h"
#include "audiocodec/AudioCodec.h"
#include "audiocodec/Resampler.h"
#include "common/Bytes.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Korvel::Remuxo {

/// Results of the re-encoder.
enum AudioTransResult : int32_t {
    kTransOk = 0,
    kTransRefused = 2,
    kTransNotPrepared = 4,
    kTransNoMemory = 10,
    kTransCodecFailed = 15,
};

/// The pieces of re-encoded audio that one call produced: their sizes, in order, inside the frame's new body.
using AudioOut = AudioCodec::AudioOutBuf;

/// Calls `write(data, length)` once per encoded piece of `out`, walking through `body`; never past either. Returns
/// the answer of the last call, or `none` when there was no piece.
template <typename Write>
int32_t ForEachEncodedFrame(const uint8_t* body, uint32_t bodyLength, const AudioOut& out, int32_t none, Write write)
{
    int32_t result = none;
    uint32_t position = 0;
    const int32_t count = std::min(out.framenum, AudioCodec::kMaxFramesPerCall);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t size = out.framelen[i];
        if (size == 0 || size > bodyLength - position)
            break;
        result = write(body + position, size, i);
        position += size;
    }
    return result;
}

/// MPEG audio of any layer: transport and program streams mark all of it 31.
constexpr bool IsMpegAudio(uint32_t encodeType)
{
    return encodeType == kEncodeMpegAudio || encodeType == kEncodeMp3;
}

struct MpegAudioLayerFound {
    uint32_t layer = 0; ///< 1 to 3; 0 when the payload holds no frame header
    bool sure = false;  ///< The header is followed by another, or its frame ends the payload.
};

/// The layer of the MPEG audio frames in `body`.
MpegAudioLayerFound MpegAudioLayer(ByteView body);

class CAudioTrans {
public:
    CAudioTrans() = default;
    ~CAudioTrans();
    CAudioTrans(const CAudioTrans&) = delete;
    CAudioTrans& operator=(const CAudioTrans&) = delete;

    /// 0, or 15 for an unknown key. A setting that really changes remakes the running encoder.
    int32_t SetParam(const char* key, int64_t value);
    /// PCM (16 or 7) to the encoder's codec.
    int32_t EncodePcm(Sievra::QZ_FRAME_INFO& frame, AudioOut& out);
    /// To 16-bit PCM.
    int32_t Decode(Sievra::QZ_FRAME_INFO& frame, AudioOut& out);
    /// Decodes, then encodes.
    int32_t Transcode(Sievra::QZ_FRAME_INFO& frame, AudioOut& out);
    /// Brings the frame to `target` and writes it to `writer`; `time` is the frame time in seconds.
    int32_t UserSetAudio(Wrapton::WTHandle writer, uint32_t target, Sievra::QZ_FRAME_INFO& frame, uint32_t time);
    /// At the end of the input: the audio that the encoder still holds, as the last pieces of its stream. The frame
    /// record takes them like a re-encoded frame, with the audio channel count and index of the last frame encoded;
    /// without an encoder, or when nothing was held, `out` has no piece. 0, or 15 when the codec failed.
    int32_t Flush(Sievra::QZ_FRAME_INFO& frame, AudioOut& out);
    int32_t WidenPcm8(Sievra::QZ_FRAME_INFO& frame);
    /// The layer of an MPEG audio frame: of its first sure header, else that of the frames before it, else that of
    /// a header it may hold; 0 while none was seen.
    uint32_t MpegLayer(const Sievra::QZ_FRAME_INFO& frame);
    int32_t Resample(Sievra::QZ_FRAME_INFO& frame, uint32_t targetRate);

    /// G.711 A-law at 8000 Hz, one channel, 64000 bit/s (µ-law when `mu`): what the G.711-only targets carry.
    void SetG711Target(bool mu);
    /// For G.711-only targets: PCM is encoded, G.711 at another rate re-encoded, G.711 at 8000 Hz passes as one
    /// piece of its own length; anything else is refused with 4. `samplesPerSec` becomes 8000.
    int32_t PrepareG711(Sievra::QZ_FRAME_INFO& frame, AudioOut& out);
    /// Samples, at the encoder's rate, by which the decoded sound of the running encoder lags the PCM it was given:
    /// the priming that a player skips. 0 without an encoder.
    uint32_t EncoderDelaySamples() const;
    /// The same in whole milliseconds.
    uint32_t EncoderDelayMs() const;

private:
    enum Setting : uint64_t { kFrequency = 1, kChannels = 2, kDepth = 4, kBitrate = 8, kCodec = 16 };
    /// What the keys asked for; the encoder's configuration holds what the codec corrected them to.
    struct Wanted {
        AudioCodec::AUDIO_TYPE type = AudioCodec::AUDIO_TYPE::AacEncoder;
        int32_t frequency = 0;
        int32_t channels = 0;
        int32_t depth = 0;
        int32_t bitrate = 0;
    };
    static void Release(AudioCodec::Audio_Handle*& handle);

    void ChangeSetting(int32_t& field, int32_t value, Setting flag);
    void ChangeCodec(AudioCodec::AUDIO_TYPE type);
    int32_t PrepareEncoder(Sievra::QZ_FRAME_INFO& frame);
    int32_t OpenEncoder(Sievra::QZ_FRAME_INFO& frame);
    int32_t Encode(Sievra::QZ_FRAME_INFO& frame, AudioOut& out);
    /// The frame record describes the encoded output.
    void TakeEncoded(Sievra::QZ_FRAME_INFO& frame, const AudioOut& out) const;
    int32_t DecodeInto(Sievra::QZ_FRAME_INFO& frame, AudioOut& out);
    int32_t FitChannels(Sievra::QZ_FRAME_INFO& frame, int32_t channels);

    AudioOut m_decoded{};
    AudioCodec::AUDIO_CODEC_Config m_decoderConfig{};
    AudioCodec::AUDIO_CODEC_Config m_encoder{};
    AudioCodec::AudioResampler* m_resampler = nullptr;
    AudioCodec::Audio_Handle* m_decoderHandle = nullptr;
    AudioCodec::Audio_Handle* m_encoderHandle = nullptr;
    Wanted m_wanted;
    uint64_t m_set = 0;
    bool m_encoderReady = false;
    bool m_decoderReady = false;
    int32_t m_lastDecoder = -1;
    int32_t m_lastEncoder = -1;
    uint32_t m_mpegLayer = 0;    ///< Of the last MPEG audio frame that had a header.
    uint8_t m_encodedTracks = 0; ///< Audio channel count and index of the last frame encoded.
    uint8_t m_encodedTrack = 0;
    // Work buffers: they grow and never shrink, so the steady state allocates nothing.
    std::vector<uint8_t> m_resampled;
    std::vector<int16_t> m_widened;
    std::vector<uint8_t> m_mono;
    std::vector<uint8_t> m_gathered; ///< Output of a frame that took more than one codec call.
    std::vector<uint8_t> m_pcm;      ///< Decoded PCM of an input that took more than one decoder call.
};

} // namespace Korvel::Remuxo
