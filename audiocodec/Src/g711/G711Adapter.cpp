// The adapter of the four G.711 types. The coders have no handle: the adapter calls the one of its type directly.

#include "Adapter.h"
#include "Correction.h"
#include "Diagnostics.h"
#include "Frames.h"
#include "G711.h"

namespace Korvel::AudioCodec {

namespace {

using Coder = int32_t (*)(const uint8_t*, uint8_t*, int32_t, uint32_t*);

// Holds what differs between the two laws, so that one encoder class and one decoder class serve
// both.
struct G711Law {
    const char* encoderTag;
    const char* decoderTag;
    Coder encode;
    Coder decode;
};

constexpr G711Law kALaw = {"g711a_Enc", "g711a_Dec", G711::ALawEncode, G711::ALawDecode};
constexpr G711Law kMuLaw = {"g711u_Enc", "g711u_Dec", G711::MuLawEncode, G711::MuLawDecode};

constexpr int32_t kRate = 8000;

// Overwrites the caller's fields through the references. The offset of 2 is the size of one 16-bit
// mono sample.
void SetNarrowbandMono(int32_t& frequency, int32_t& channels, int32_t& offset, int32_t& depth)
{
    frequency = kRate;
    channels = 1;
    offset = 2;
    depth = 16;
}

/// Maps a coder's result; the coders answer 1 for success.
int32_t CoderResult(const char* tag, int32_t result)
{
    // The two failure codes are negative and pass through unchanged, while kCoded, which is 1,
    // ends as 0. Callers can therefore test for nonzero.
    if (result == G711::kNullArgument) {
        ReportError(tag, "The Audio_Handle is NULL!!!\n");
        return result;
    }
    if (result == G711::kBadLength) {
        ReportError(tag, "The inLen is error!!!\n");
        return result;
    }
    return 0;
}

// Keeps no state between calls beyond its law, so Init has nothing to prepare and each Encode
// stands alone.
class G711Encoder final : public EncoderAdapter {
public:
    explicit G711Encoder(const G711Law& law) : m_law(law) {}

    int32_t Init() override { return 0; }
    const char* Version() const override { return G711::Version(); }

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        // One byte per 16-bit sample and ten bytes to spare: 320 input bytes give 170. A query
        // skips the parameter check and so records no correction.
        if (config.alloc_mode == kAllocSizeQuery)
            return StoreSize(config, uint64_t(config.inlen) / 2 + 10) ? 0 : kAudioConfigFailed;
        const Correction correction = Audio_Codec_CheckParam(config);
        NoteCorrection(correction);
        if (!StoreSize(config, uint64_t(config.inlen) / 2 + 10))
            return kAudioConfigFailed;
        // The size is already stored at this point, so the caller has it even when told to
        // resample.
        return correction == kPcmCorrected ? kAudioResample : 0;
    }

    int32_t Encode(AudioInBuf& in, AudioOutBuf& out) override
    {
        // The input is described as 8000 Hz mono whatever the caller had set; the samples
        // themselves are not converted.
        SetNarrowbandMono(in.frequency, in.channels, in.offset, in.depth);
        uint32_t produced = 0;
        const int32_t result = CoderResult(m_law.encoderTag, m_law.encode(in.data, out.data, in.datalen, &produced));
        if (result != 0)
            return result;
        SetNarrowbandMono(out.frequency, out.channels, out.offset, out.depth);
        out.datalen = int32_t(produced);
        // The whole output counts as one frame: 320 bytes of PCM become one frame of 160 bytes,
        // with 160 samples.
        SetFrames(out, 1, produced);
        out.samplenum = in.datalen / 2;
        return 0;
    }

private:
    // A reference, so the law must outlive the adapter; kALaw and kMuLaw last as long as the
    // program.
    const G711Law& m_law;
};

class G711Decoder final : public DecoderAdapter {
public:
    explicit G711Decoder(const G711Law& law) : m_law(law) {}

    int32_t Init() override { return 0; }
    const char* Version() const override { return G711::Version(); }

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        // A correction is noted but does not change the result, unlike in the encoder, which
        // answers kAudioResample for corrected PCM settings.
        if (config.alloc_mode != kAllocSizeQuery)
            NoteCorrection(Audio_Codec_CheckParam(config));
        // Two bytes per code and ten to spare: 160 input bytes give 330. The 64-bit type keeps the
        // doubling from wrapping before StoreSize sees the value.
        return StoreSize(config, uint64_t(config.inlen) * 2 + 10) ? 0 : kAudioConfigFailed;
    }

    int32_t Decode(ByteView in, AudioOutBuf& out) override
    {
        uint32_t produced = 0;
        // Empty input arrives at the coder as length 0 and comes back as kBadLength, so it is
        // reported as an error and `out` keeps its description.
        const int32_t result =
            CoderResult(m_law.decoderTag, m_law.decode(in.data(), out.data, int32_t(in.size()), &produced));
        if (result != 0)
            return result;
        SetNarrowbandMono(out.frequency, out.channels, out.offset, out.depth);
        out.datalen = int32_t(produced);
        SetFrames(out, 1, produced);
        // 160 codes give 320 bytes and thus 160 samples.
        out.samplenum = out.datalen / 2;
        // Each input byte is a complete code, so no remainder is left for a next call.
        out.leftlen = 0;
        return 0;
    }

private:
    const G711Law& m_law;
};

} // namespace

// This specialization and the three after it bind a type to a class and a law. The law passed has
// to be an object of static lifetime, because the adapter stores a reference to it.
template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G711AEncoder>()
{
    return std::make_unique<G711Encoder>(kALaw);
}

template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G711UEncoder>()
{
    return std::make_unique<G711Encoder>(kMuLaw);
}

template <>
std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G711ADecoder>()
{
    return std::make_unique<G711Decoder>(kALaw);
}

template <>
std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G711UDecoder>()
{
    return std::make_unique<G711Decoder>(kMuLaw);
}

} // namespace Korvel::AudioCodec
