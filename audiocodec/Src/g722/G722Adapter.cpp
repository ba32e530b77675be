// The adapters of G.722: one sub-library call per wrapper call, which keeps partial frames itself. The wrapper's bit
// rate picks the mode, coarsest for 64000: a requested 48000 selects the sub-library's finest coding.

#include "Adapter.h"
#include "Correction.h"
#include "Diagnostics.h"
#include "Frames.h"
#include "SublibAdapter.h"
#include "g722/Sublib.h"

namespace Korvel::AudioCodec {

namespace {

constexpr int32_t kRate = G722Format::kSampleRate;
constexpr int32_t kPcmFrameBytes = 2 * G722Format::kFrameSamples;
constexpr int32_t kCodedFrameBytes = G722Format::kFrameBytes;

/// The sub-library's mode for a bit rate, 0 for none.
constexpr int32_t ModeOf(int32_t bitrate)
{
    switch (bitrate) {
    case 48000: return 1;
    case 56000: return 2;
    case 64000: return 3;
    default: return 0;
    }
}

/// The sub-library's handle and table, shared by both directions.
template <typename Table, typename Base>
class G722Adapter : public SublibAdapter<Table, Base> {
public:
    using SublibAdapter<Table, Base>::SublibAdapter;

protected:
    using SublibAdapter<Table, Base>::m_table;
    using SublibAdapter<Table, Base>::m_tag;
    using SublibAdapter<Table, Base>::m_handle;
    using SublibAdapter<Table, Base>::ProcessResult;

    /// Corrects `config` and applies its mode; a refused bit rate fails before any size is computed.
    int32_t Configure(AUDIO_CODEC_Config& config, Correction& correction)
    {
        correction = Audio_Codec_CheckParam(config);
        NoteCorrection(correction);
        const int32_t mode = ModeOf(config.bitrate);
        if (mode == 0)
            return G722Result::kBadMode;
        const int32_t result = m_table.config(&mode, &m_handle);
        if (result == kSublibNullArgument) {
            Report("The Audio_Handle is NULL!!!\n");
            return result;
        }
        return result == kSublibOk ? 0 : kAudioConfigFailed;
    }
};

class G722Encoder final : public G722Adapter<G722EncoderTable, EncoderAdapter> {
public:
    G722Encoder() : G722Adapter(kG722EncoderTable, "g722_Enc") {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        Correction correction = kNothingCorrected;
        if (config.alloc_mode != kAllocSizeQuery)
            if (const int32_t result = Configure(config, correction); result != 0)
                return result;
        // One code byte for every two samples, in every mode.
        if (!StoreSize(config, (uint64_t(config.inlen) / kPcmFrameBytes + 1) * kCodedFrameBytes))
            return kAudioConfigFailed;
        return correction == kPcmCorrected ? kAudioResample : 0;
    }

    int32_t Encode(AudioInBuf& in, AudioOutBuf& out) override
    {
        if (TooManyFrames(in.datalen, kPcmFrameBytes))
            return ProcessResult(G722Result::kBadLength);
        SetMonoPcm(in, kRate);
        uint32_t produced = 0;
        const int32_t result = ProcessResult(m_table.process(m_handle, &in, out.data, &produced));
        if (result != kSublibOk)
            return result;
        out.datalen = int32_t(produced);
        ClearFrames(out);
        SetFrames(out, out.datalen / kCodedFrameBytes, uint32_t(kCodedFrameBytes));
        out.samplenum = out.framenum * kCodedFrameBytes;
        SetMonoPcm(out, kRate);
        return 0;
    }
};

class G722Decoder final : public G722Adapter<G722DecoderTable, DecoderAdapter> {
public:
    G722Decoder() : G722Adapter(kG722DecoderTable, "g722_Dec") {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        if (config.alloc_mode != kAllocSizeQuery) {
            Correction correction = kNothingCorrected;
            if (const int32_t result = Configure(config, correction); result != 0)
                return result;
        }
        return StoreSize(config, (uint64_t(config.inlen) / kCodedFrameBytes + 1) * kPcmFrameBytes) ? 0
                                                                                                   : kAudioConfigFailed;
    }

    int32_t Decode(ByteView in, AudioOutBuf& out) override
    {
        AudioOutBuf record;
        record.data = out.data;
        const int32_t result = ProcessResult(m_table.process(m_handle, in.data(), int32_t(in.size()), &record));
        if (result != kSublibOk)
            return result;
        out.datalen = record.datalen;
        SetMonoPcm(out, kRate);
        ClearFrames(out);
        // Entries in bytes, as every other decoder gives them, so that the list covers the output.
        SetFrames(out, out.datalen / kPcmFrameBytes, uint32_t(kPcmFrameBytes));
        out.samplenum = out.datalen / 2;
        out.leftlen = 0;
        return 0;
    }
};

} // namespace

template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G722Encoder>()
{
    return std::make_unique<G722Encoder>();
}

template <>
std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G722Decoder>()
{
    return std::make_unique<G722Decoder>();
}

} // namespace Korvel::AudioCodec
