// The adapter of the AAC encoder: the PCM goes to the sub-library a frame at a time, and every frame that comes out
// takes an entry of the frame list.

#include "AacEncoder.h"
#include "Adapter.h"
#include "Correction.h"
#include "Diagnostics.h"
#include "Frames.h"
#include "SublibAdapter.h"

namespace Korvel::AudioCodec {

namespace {

constexpr const char* kTag = "AAC_Enc";

// Coding runs through the sub-library's table, but Flush calls Aac::Flush directly because the
// table has no entry for it. The channel count kept by Config determines the piece size in Encode
// and the room for a flush.
class AacEncoderAdapter final : public SublibAdapter<Aac::EncoderTable, EncoderAdapter> {
public:
    AacEncoderAdapter() : SublibAdapter(Aac::kEncoderTable, kTag) {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        // A query does not touch the encoder. It is answered from the channel count of an earlier
        // Config, and fails if there was none that completed.
        if (config.alloc_mode == kAllocSizeQuery)
            return m_configured && StoreSize(config, OutputRoom(config.inlen, m_channels)) ? 0 : kAudioConfigFailed;

        // Takes `config` by reference, so it runs before the parameters below are read from it.
        const Correction correction = Audio_Codec_CheckParam(config);
        NoteCorrection(correction);
        // Profile 1 with block switch 2 gives options 18, from which the encoder takes 18 >> 4 =
        // 1. A block switch of 16 or more would spill into the profile.
        const Aac::EncoderParams params{.frequency = config.frequency,
                                        .channels = config.channels,
                                        .bitrate = config.bitrate,
                                        .options = config.profile * 16 + config.block_switch};
        switch (m_table.config(&params, &m_handle)) {
        case kSublibOk: break;
        case kSublibNullArgument: Report("The Audio_Handle is NULL!!!\n"); return kAudioNullArgument;
        case Aac::kBadChannels: Report("The channle set error!!!\n"); return Aac::kBadChannels;
        case kSublibNoMemory: Report("The memary alloc is error!!!\n"); return kAudioNoMemory;
        default: Report("The para is set error!!!\n"); return kAudioConfigFailed;
        }
        if (!StoreSize(config, OutputRoom(config.inlen, config.channels)))
            return kAudioConfigFailed;
        m_channels = config.channels;
        // Returns before m_configured is set: on a new adapter size queries still fail and
        // FlushRoom stays 0 until a Config passes without this correction.
        if (correction == kPcmCorrected)
            return kAudioResample;
        m_configured = true;
        return 0;
    }

    int32_t Encode(AudioInBuf& in, AudioOutBuf& out) override
    {
        // One encoder frame of packed 16-bit samples, 2 × 2 × 1024 = 4096 bytes for stereo. A
        // packed piece of this size fills the encoder's frame at most once, even if samples were
        // already waiting.
        const int32_t frameBytes = m_channels * 2 * Aac::kFrameSamples;
        const int32_t result = CutFrames(in, out, frameBytes, [&](AudioInBuf& frame, uint8_t* to, int32_t& produced) {
            return m_table.process(m_handle, &frame, to, &produced);
        });
        // The sub-library's code is returned unchanged. The default case also takes failures of
        // the encoder itself, so the code tells more than the message.
        switch (result) {
        case kSublibOk: return 0;
        case kSublibNullArgument: ReportError(kTag, "The Audio_Handle is NULL!!!\n"); break;
        case Aac::kBadChannels: ReportError(kTag, "The channel is error!!!\n"); break;
        case Aac::kBadOffset: ReportError(kTag, "The offset is error!!!\n"); break;
        default: ReportError(kTag, "The inLen is error!!!\n"); break;
        }
        return result;
    }

    // Five frames for stereo are 5 × 1543 = 7715 bytes, the same minimum that Aac::OutputSize
    // applies.
    uint32_t FlushRoom() const override { return m_configured ? uint32_t(kFlushFrames * FrameRoom(m_channels)) : 0; }

    int32_t Flush(AudioOutBuf& out) override
    {
        // The loop below appends to the frame list, so the list has to start out cleared.
        ClearFrames(out);
        int32_t produced = 0;
        if (const int32_t result = Aac::Flush(m_handle, out.data, &produced); result != kSublibOk) {
            ReportError(kTag, "The flush is error!!!\n");
            return result;
        }
        // Each frame carries its length in its header.
        for (int32_t at = 0; at + Aac::kHeaderBytes <= produced && out.framenum < kMaxFramesPerCall;) {
            const uint8_t* header = out.data + at;
            // The 13-bit length lies across three bytes: 2 bits, 8 bits, 3 bits. A frame of 307
            // bytes has 0, 38 and 3 there, and 38 × 8 + 3 = 307.
            const int32_t length = ((header[3] & 0x03) << 11) | (header[4] << 3) | (header[5] >> 5);
            // A length of 0 would keep the loop in place, and one beyond the produced bytes would
            // point past the data.
            if (length < Aac::kHeaderBytes || length > produced - at)
                break;
            out.framelen[out.framenum++] = uint32_t(length);
            // Counts the samples of all channels together: 2048 per frame for stereo.
            out.samplenum += m_channels * Aac::kFrameSamples;
            at += length;
        }
        out.datalen = produced;
        out.channels = m_channels;
        out.depth = 16;
        out.offset = m_channels * 2;
        return 0;
    }

private:
    /// The partial frame, padded, and the encoder's look-ahead: a few frames, never more than five.
    static constexpr uint64_t kFlushFrames = 5;

    // A channel count of 0 is treated as 1, so the room is never 0.
    static uint64_t FrameRoom(int32_t channels)
    {
        return uint64_t(std::max(channels, 1)) * Aac::kMaxBytesPerChannel + Aac::kHeaderBytes;
    }

    /// A frame of the standard's largest size and its header for every frame that `inlen` bytes can complete.
    static uint64_t OutputRoom(uint32_t inlen, int32_t channels)
    {
        // Stereo frames take 4096 input bytes, so 8192 bytes get room for 2 + 1 frames, 3 × 1543 =
        // 4629 bytes. The additional frame is for one that samples from an earlier call help to
        // complete.
        const uint64_t frameBytes = uint64_t(std::max(channels, 1)) * 2 * Aac::kFrameSamples;
        return (inlen / frameBytes + 1) *
               (uint64_t(std::max(channels, 1)) * Aac::kMaxBytesPerChannel + Aac::kHeaderBytes);
    }

    bool m_configured = false;
    // 0 until Config has opened the encoder, then the count it was opened with.
    int32_t m_channels = 0;
};

} // namespace

// The class is local to this file, so this specialization is the way to create it from elsewhere.
template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::AacEncoder>()
{
    return std::make_unique<AacEncoderAdapter>();
}

} // namespace Korvel::AudioCodec
