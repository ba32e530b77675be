// The adapters of Opus. The encoder cuts the PCM into frames of the configured duration; the decoder takes one
// packet per call, or in the mode with headers any stretch of the stream.

#include "Adapter.h"
#include "Correction.h"
#include "Diagnostics.h"
#include "Frames.h"
#include "Opus.h"
#include "SublibAdapter.h"

namespace Korvel::AudioCodec {

namespace {

constexpr const char* kTag = "OPUS";

/// Refused values fail Init; a null handle keeps its own message.
int32_t ConfigResult(int32_t result)
{
    if (result == kSublibOk)
        return 0;
    if (result == kSublibNullArgument) {
        Report("The Audio_Handle is NULL!!!\n");
        return kAudioNullArgument;
    }
    // Whatever else the library answers, from a bad channel count to a refused setting, ends in
    // this one code, so the exact reason is lost here.
    Report("The para is set error!!!\n");
    return kAudioConfigFailed;
}

class OpusEncoderAdapter final : public SublibAdapter<Opus::EncoderTable, EncoderAdapter> {
public:
    OpusEncoderAdapter() : SublibAdapter(Opus::kEncoderTable, kTag) {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        // A size query leaves the encoder as it is. It needs an earlier full configuration, since
        // OutputRoom divides by the frame size, which is zero until then.
        if (config.alloc_mode == kAllocSizeQuery)
            return m_frameBytes > 0 && StoreSize(config, OutputRoom(config.inlen)) ? 0 : kAudioConfigFailed;
        const Correction correction = Audio_Codec_CheckParam(config);
        NoteCorrection(correction);
        // Copied after the check, so that a value the check corrects reaches the library in its
        // corrected form.
        const Opus::EncoderParams params{.frequency = config.frequency,
                                         .channels = config.channels,
                                         .bitrate = config.bitrate,
                                         .mode = config.mode,
                                         .bitrateMode = config.bitrate_Mode,
                                         .bandwidth = config.bandwidth,
                                         .frameSize = config.frame_size,
                                         .maxPayload = config.max_payload,
                                         .complexity = config.complexity,
                                         .inbandfec = config.inbandfec,
                                         .dtx = config.dtx,
                                         .packetLossPerc = config.packet_loss_perc,
                                         .variableDuration = config.variable_duration,
                                         .packetHead = config.packet_head};
        if (const int32_t result = ConfigResult(m_table.config(&m_handle, &params)); result != 0)
            return result;
        // The frame size is in 0.1 ms, hence the 10000, and a sample takes 2 bytes: 48000 Hz, 2
        // channels and 200 give 3840 bytes for 20 ms. The product is formed in 64 bits and
        // narrowed after the division.
        m_frameBytes = int32_t(int64_t(config.frequency) * config.channels * config.frame_size * 2 / 10000);
        m_maxPayload = config.max_payload;
        if (!StoreSize(config, OutputRoom(config.inlen)))
            return kAudioConfigFailed;
        // A corrected PCM format is reported with a code of its own although the encoder is
        // configured by now; it is not a failure.
        return correction == kPcmCorrected ? kAudioResample : 0;
    }

    int32_t Encode(AudioInBuf& in, AudioOutBuf& out) override
    {
        return ProcessResult(CutFrames(in, out, m_frameBytes, [&](AudioInBuf& frame, uint8_t* to, int32_t& produced) {
            return m_table.process(&m_handle, &frame, to, &produced);
        }));
    }

private:
    /// Every frame that `inlen` bytes can complete at its largest, with its header.
    uint64_t OutputRoom(uint32_t inlen) const
    {
        // The extra frame stands for one completed by bytes kept from an earlier call. With
        // 3840-byte frames and a payload limit of 1500, 10000 bytes give (2 + 1) * 1508 = 4524.
        return (inlen / uint64_t(m_frameBytes) + 1) * (uint64_t(std::max(m_maxPayload, 0)) + Opus::kHeaderBytes);
    }

    int32_t m_frameBytes = 0;
    int32_t m_maxPayload = 0;
};

class OpusDecoderAdapter final : public SublibAdapter<Opus::DecoderTable, DecoderAdapter> {
public:
    OpusDecoderAdapter() : SublibAdapter(Opus::kDecoderTable, kTag) {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        if (config.alloc_mode != kAllocSizeQuery) {
            // The output is 16-bit PCM whatever the caller asked for, so depth and offset are set
            // before the check sees them; stereo gives an offset of 4.
            config.depth = 16;
            config.offset = 2 * config.channels;
            NoteCorrection(Audio_Codec_CheckParam(config));
            const Opus::DecoderParams params{config.frequency, config.channels, config.packet_head};
            if (const int32_t result = ConfigResult(m_table.config(&m_handle, &params)); result != 0)
                return result;
            m_allocMode = config.alloc_mode;
            m_frequency = config.frequency;
        }
        int32_t size = 0;
        // This call also sets the limit that both decode functions keep to, so a later query with
        // another length changes the room of the decodes after it. The clamp keeps a length above
        // INT32_MAX from turning negative.
        if (m_table.outputSize(&m_handle, int32_t(std::min<uint32_t>(config.inlen, INT32_MAX)), &size) != kSublibOk)
            return kAudioBadLength;
        config.outlen = uint32_t(size);
        return 0;
    }

    int32_t Decode(ByteView in, AudioOutBuf& out) override
    {
        const int32_t length = int32_t(in.size());
        if (m_allocMode == kAllocByWrapper) {
            // The whole input counts as one packet, so its length is the single entry of the
            // length table.
            const uint32_t packets[1] = {uint32_t(length)};
            const Opus::PacketInput input{in.data(), length, 1, packets};
            return ProcessResult(m_table.checkedDecode(&m_handle, &input, &out));
        }
        if (m_allocMode != kAllocByCaller)
            return 0;
        AudioOutBuf& record = m_record;
        record.data = out.data;
        if (const int32_t result = ProcessResult(m_table.process(&m_handle, in.data(), length, &record)); result != 0)
            return result;
        ClearFrames(out);
        // A fiftieth of the rate is the samples of 20 ms, 960 at 48000 Hz.
        CopyDecoded(record, out, m_frequency / 50);
        // The output is described as one frame, so its length is taken once datalen is final.
        out.framelen[0] = uint32_t(out.datalen);
        // What did not fit is fed again.
        out.leftlen = record.leftlen;
        return 0;
    }

private:
    static constexpr int32_t kAudioBadLength = -3;

    int32_t m_allocMode = kAllocByCaller;
    int32_t m_frequency = 0;
    AudioOutBuf m_record;
};

} // namespace

template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::OpusEncoder>()
{
    return std::make_unique<OpusEncoderAdapter>();
}

template <>
std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::OpusDecoder>()
{
    return std::make_unique<OpusDecoderAdapter>();
}

} // namespace Korvel::AudioCodec
