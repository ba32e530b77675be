// The adapters of G.726: one call of the sub-library per wrapper call, with the bit rate as the code-word width.

#include "Adapter.h"
#include "Correction.h"
#include "Diagnostics.h"
#include "Frames.h"
#include "G726.h"
#include "SublibAdapter.h"

namespace Korvel::AudioCodec {

namespace {

// Turns wrapper calls into calls of the G.726 sub-library and describes the results as 8 kHz mono
// PCM. Both directions share Configure, which corrects the configuration, packs it into a
// G726_Param and remembers the code-word width. Config then stores the output size, and a size
// query goes straight to that step without touching the handle. Encode and Decode pass the whole
// buffer through in one call and derive the sample count from the bytes that come back.
constexpr int32_t kRate = 8000;

// At 8000 samples a second the bit rate fixes the word width: 32000 / 8000 gives 4 bits. The low
// four bits of `standard` land in bits 4-7 and those of `code_format` in bits 0-3, so 1 and 1 make
// 0x11.
G726::G726_Param ParamOf(const AUDIO_CODEC_Config& config)
{
    return {.rate = config.bitrate / kRate,
            .options = uint32_t(config.standard & 15) << 4 | uint32_t(config.code_format & 15)};
}

/// The sub-library's handle and table, shared by both directions.
template <typename Table, typename Base>
class G726Adapter : public SublibAdapter<Table, Base> {
public:
    using SublibAdapter<Table, Base>::SublibAdapter;

protected:
    using SublibAdapter<Table, Base>::m_table;
    using SublibAdapter<Table, Base>::m_tag;
    using SublibAdapter<Table, Base>::m_handle;
    using SublibAdapter<Table, Base>::ProcessResult;

    /// Corrects and applies `config`; a refused parameter fails before any size is computed.
    int32_t Configure(AUDIO_CODEC_Config& config, Correction& correction)
    {
        correction = Audio_Codec_CheckParam(config);
        NoteCorrection(correction);
        // Built after the check, so that the sub-library gets the corrected bit rate and not the
        // caller's.
        const G726::G726_Param param = ParamOf(config);
        const int32_t result = m_table.config(m_handle, &param);
        if (result == kSublibNullArgument) {
            Report("The Audio_Handle is NULL!!!\n");
            return result;
        }
        if (result != kSublibOk) {
            Report("The para is set error!!!\n");
            return kAudioConfigFailed;
        }
        // Kept only once the sub-library has accepted it, since Encode divides by it.
        m_bits = param.rate;
        return 0;
    }

    int32_t m_bits = 4;
};

class G726Encoder final : public G726Adapter<G726::EncoderTable, EncoderAdapter> {
public:
    G726Encoder() : G726Adapter(G726::kEncoderTable, "g726_Enc") {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        Correction correction = kNothingCorrected;
        if (config.alloc_mode != kAllocSizeQuery) {
            if (const int32_t result = Configure(config, correction); result != 0)
                return result;
        }
        // Even 5-bit words need only 5/16 of the 16-bit input, so half of it plus 100 is ample:
        // 320 bytes of PCM give 80 bytes at 4 bits, and the room is 260.
        if (!StoreSize(config, uint64_t(config.inlen) / 2 + 100))
            return kAudioConfigFailed;
        return correction == kPcmCorrected ? kAudioResample : 0;
    }

    int32_t Encode(AudioInBuf& in, AudioOutBuf& out) override
    {
        uint32_t produced = 0;
        const int32_t result = ProcessResult(m_table.process(m_handle, &in, out.data, &produced));
        if (result != kSublibOk)
            return result;
        SetMonoPcm(out, kRate);
        out.datalen = int32_t(produced);
        ClearFrames(out);
        if (produced > 0)
            SetFrames(out, 1, produced);
        // Counted back from the coded bytes: 80 bytes at 4 bits are 160 samples. The product is
        // taken in 64 bits so that it can't overflow.
        out.samplenum = int32_t(int64_t(produced) * 8 / m_bits);
        return 0;
    }
};

class G726Decoder final : public G726Adapter<G726::DecoderTable, DecoderAdapter> {
public:
    G726Decoder() : G726Adapter(G726::kDecoderTable, "g726_Dec") {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        if (config.alloc_mode != kAllocSizeQuery) {
            Correction correction = kNothingCorrected;
            if (const int32_t result = Configure(config, correction); result != 0)
                return result;
        }
        // The narrowest word, 2 bits, gives four samples a byte, hence 8 bytes of PCM for each
        // byte of input.
        return StoreSize(config, uint64_t(config.inlen) * 8 + 100) ? 0 : kAudioConfigFailed;
    }

    int32_t Decode(ByteView in, AudioOutBuf& out) override
    {
        const int32_t result = ProcessResult(m_table.process(m_handle, in.data(), int32_t(in.size()), &out));
        if (result != kSublibOk)
            return result;
        SetMonoPcm(out, kRate);
        ClearFrames(out);
        if (out.datalen > 0)
            SetFrames(out, 1, uint32_t(out.datalen));
        out.samplenum = out.datalen / 2;
        out.leftlen = 0;
        return 0;
    }
};

} // namespace

template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G726Encoder>()
{
    return std::make_unique<G726Encoder>();
}

template <>
std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G726Decoder>()
{
    return std::make_unique<G726Decoder>();
}

} // namespace Korvel::AudioCodec
