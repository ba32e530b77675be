// The adapters of G.722.1: one sub-library call per wrapper call, which keeps partial frames itself. They always
// ask for packed frames; `code_format` gives the byte order of their 16-bit words.

#include "Adapter.h"
#include "Correction.h"
#include "Diagnostics.h"
#include "Frames.h"
#include "SublibAdapter.h"
#include "g7221/Sublib.h"

namespace Korvel::AudioCodec {

namespace {

/// The coder bandwidth that a sample rate carries.
void SetBandwidth(AUDIO_CODEC_Config& config)
{
    if (config.frequency == 16000)
        config.bandwidth = 7000;
    else if (config.frequency == 32000)
        config.bandwidth = 14000;
}

G7221_Param ParamOf(const AUDIO_CODEC_Config& config)
{
    return {.bitrate = config.bitrate,
            .bandwidth = config.bandwidth,
            .flags = uint32_t(config.code_format & 15) * 16,
            .frequency = config.frequency};
}

/// PCM bytes per 20 ms frame.
int32_t PcmFrameBytes(const AUDIO_CODEC_Config& config)
{
    return config.frequency / 25;
}

/// Packed bytes per frame.
int32_t CodedFrameBytes(const AUDIO_CODEC_Config& config)
{
    return config.bitrate / 400;
}

/// The sub-library's handle and table, shared by both directions.
template <typename Table, typename Base>
class G7221Adapter : public SublibAdapter<Table, Base> {
public:
    using SublibAdapter<Table, Base>::SublibAdapter;

protected:
    using SublibAdapter<Table, Base>::m_table;
    using SublibAdapter<Table, Base>::m_tag;
    using SublibAdapter<Table, Base>::m_handle;
    using SublibAdapter<Table, Base>::ProcessResult;

    /// Corrects `config`, applies it and keeps its frame sizes; a refused parameter fails before any size is
    /// computed.
    int32_t Configure(AUDIO_CODEC_Config& config, Correction& correction, int32_t refused)
    {
        SetBandwidth(config);
        correction = Audio_Codec_CheckParam(config);
        NoteCorrection(correction);
        // A rate the codec does not take was corrected to 16000 Hz: the bandwidth follows it, so that the codec is
        // set up and an encoder can ask for its PCM to be resampled.
        SetBandwidth(config);
        const G7221_Param param = ParamOf(config);
        const int32_t result = m_table.config(&param, &m_handle);
        if (result == kSublibNullArgument) {
            Report("The Audio_Handle is NULL!!!\n");
            return result;
        }
        if (result != kSublibOk) {
            Report("The para is set error!!!\n");
            return refused;
        }
        m_pcmFrameBytes = PcmFrameBytes(config);
        m_codedFrameBytes = CodedFrameBytes(config);
        return 0;
    }

    int32_t m_pcmFrameBytes = 640;
    int32_t m_codedFrameBytes = 60;
};

class G7221Encoder final : public G7221Adapter<G7221EncoderTable, EncoderAdapter> {
public:
    G7221Encoder() : G7221Adapter(kG7221EncoderTable, "g7221_Enc") {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        Correction correction = kNothingCorrected;
        if (config.alloc_mode != kAllocSizeQuery)
            if (const int32_t result = Configure(config, correction, kAudioConfigFailed); result != 0)
                return result;
        // A size query carries only the input length: the frame sizes are those of the configuration in force.
        if (!StoreSize(config, (uint64_t(config.inlen) / uint32_t(m_pcmFrameBytes) + 2) * uint32_t(m_codedFrameBytes)))
            return kAudioConfigFailed;
        return correction == kPcmCorrected ? kAudioResample : 0;
    }

    int32_t Encode(AudioInBuf& in, AudioOutBuf& out) override
    {
        if (TooManyFrames(in.datalen, m_pcmFrameBytes))
            return ProcessResult(G7221Result::kBadLength);
        SetMonoPcm(in, in.frequency);
        uint32_t produced = 0;
        const int32_t result = ProcessResult(m_table.process(m_handle, &in, out.data, &produced));
        if (result != kSublibOk)
            return result;
        out.datalen = int32_t(produced);
        ClearFrames(out);
        SetFrames(out, out.datalen / m_codedFrameBytes, uint32_t(m_codedFrameBytes));
        out.samplenum = m_pcmFrameBytes * out.framenum / 2;
        SetMonoPcm(out, in.frequency);
        return 0;
    }
};

class G7221Decoder final : public G7221Adapter<G7221DecoderTable, DecoderAdapter> {
public:
    G7221Decoder() : G7221Adapter(kG7221DecoderTable, "g7221_Dec") {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        if (config.alloc_mode != kAllocSizeQuery) {
            Correction correction = kNothingCorrected;
            if (const int32_t result = Configure(config, correction, kAudioDecoderConfigFailed); result != 0)
                return result;
        }
        return StoreSize(config, (uint64_t(config.inlen) / uint32_t(m_codedFrameBytes) + 2) * uint32_t(m_pcmFrameBytes))
                   ? 0
                   : kAudioConfigFailed;
    }

    int32_t Decode(ByteView in, AudioOutBuf& out) override
    {
        // The sub-library's decode takes its input as writable; it leaves it untouched.
        AudioOutBuf record;
        record.data = out.data;
        const int32_t result =
            ProcessResult(m_table.process(m_handle, const_cast<uint8_t*>(in.data()), int32_t(in.size()), &record));
        if (result != kSublibOk)
            return result;
        out.datalen = record.datalen;
        SetMonoPcm(out, m_pcmFrameBytes * 25);
        ClearFrames(out);
        SetFrames(out, out.datalen / m_pcmFrameBytes, uint32_t(m_pcmFrameBytes));
        out.samplenum = out.datalen / 2;
        out.leftlen = 0;
        return 0;
    }
};

} // namespace

template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G7221Encoder>()
{
    return std::make_unique<G7221Encoder>();
}

template <>
std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G7221Decoder>()
{
    return std::make_unique<G7221Decoder>();
}

} // namespace Korvel::AudioCodec
