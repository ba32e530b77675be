// The adapter of the AAC encoder: the PCM goes to the sub-library a frame at a time, and every frame that comes out
// takes an entry of the frame list.

#include "AacEncoder.h"
#include "Adapter.h"
#include "Correction.h"
#include "Diagnostics.h"
#include "Frames.h"

namespace Korvel::AudioCodec {

namespace {

constexpr const char* kTag = "AAC_Enc";

class AacEncoderAdapter final : public EncoderAdapter {
public:
    ~AacEncoderAdapter() override
    {
        if (m_handle != nullptr)
            m_table.destroy(m_handle);
    }

    int32_t Init() override
    {
        if (m_table.create(&m_handle) == kSublibOk)
            return 0;
        ReportError(kTag, "It is failed to init!!!\n");
        return 1;
    }

    const char* Version() const override { return m_table.version(); }

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        if (config.alloc_mode == kAllocSizeQuery)
            return m_configured && StoreSize(config, OutputRoom(config.inlen, m_channels)) ? 0 : kAudioConfigFailed;

        const Correction correction = CorrectConfig(config);
        NoteCorrection(correction);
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
        if (correction == kPcmCorrected)
            return kAudioResample;
        m_configured = true;
        return 0;
    }

    int32_t Encode(AudioInBuf& in, AudioOutBuf& out) override
    {
        const int32_t frameBytes = m_channels * 2 * Aac::kFrameSamples;
        const int32_t result = CutFrames(in, out, frameBytes, [&](AudioInBuf& frame, uint8_t* to, int32_t& produced) {
            return m_table.process(m_handle, &frame, to, &produced);
        });
        switch (result) {
        case kSublibOk: return 0;
        case kSublibNullArgument: ReportError(kTag, "The Audio_Handle is NULL!!!\n"); break;
        case Aac::kBadChannels: ReportError(kTag, "The channel is error!!!\n"); break;
        case Aac::kBadOffset: ReportError(kTag, "The offset is error!!!\n"); break;
        default: ReportError(kTag, "The inLen is error!!!\n"); break;
        }
        return result;
    }

private:
    /// A frame of the standard's largest size and its header for every frame that `inlen` bytes can complete.
    static uint64_t OutputRoom(uint32_t inlen, int32_t channels)
    {
        const uint64_t frameBytes = uint64_t(std::max(channels, 1)) * 2 * Aac::kFrameSamples;
        return (inlen / frameBytes + 1) *
               (uint64_t(std::max(channels, 1)) * Aac::kMaxBytesPerChannel + Aac::kHeaderBytes);
    }

    const Aac::EncoderTable& m_table = Aac::kEncoderTable;
    Aac::EncoderHandle* m_handle = nullptr;
    bool m_configured = false;
    int32_t m_channels = 0;
};

} // namespace

template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::AacEncoder>()
{
    return std::make_unique<AacEncoderAdapter>();
}

} // namespace Korvel::AudioCodec
