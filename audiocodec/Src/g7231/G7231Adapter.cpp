// The adapters of the G.723.1 encoder and decoder. Both sub-libraries gather partial frames themselves, so each
// call goes through in one piece.

#include "Adapter.h"
#include "Correction.h"
#include "Diagnostics.h"
#include "Frames.h"
#include "SublibAdapter.h"
#include "g7231/Sublib.h"

namespace Korvel::AudioCodec {

namespace {

constexpr const char* kEncoderTag = "g723_Enc";
constexpr const char* kDecoderTag = "g723_Dec";
constexpr int32_t kPcmFrameBytes = G7231::kFrame * 2;
// Dividing the input length by the shorter of the two rates' frames gives the larger frame count,
// so the decoder's size bound holds for either rate.
constexpr int32_t kSmallestCodedFrame = int32_t(G7231::kLowRateBytes);

/// The process errors that the adapters name; others pass on unexplained.
void ReportProcessError(const char* tag, int32_t result)
{
    if (result == G7231Result::kNullArgument)
        ReportError(tag, "The Audio_Handle is NULL!!!\n");
    else if (result == G7231Result::kBadLength)
        ReportError(tag, "The inLen is error!!!\n");
}

// Holds one encoder stream. Config settles the coded frame length, and Encode uses it to split the
// sub-library's output into frame entries.
class G7231EncoderAdapter final : public SublibAdapter<G7231EncoderTable, EncoderAdapter> {
public:
    G7231EncoderAdapter() : SublibAdapter(kG7231EncoderTable, kEncoderTag) {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        // A size query touches neither the parameters nor the sub-library. It relies on the frame
        // length of the last accepted configuration, or on the initial one.
        if (config.alloc_mode == kAllocSizeQuery)
            return StoreSize(config, (uint64_t(config.inlen) / kPcmFrameBytes + 1) * uint64_t(m_codedFrame))
                       ? 0
                       : kAudioConfigFailed;
        // The correction may change `config`, so it has to come before the bit rate is read.
        const Correction correction = Audio_Codec_CheckParam(config);
        NoteCorrection(correction);
        int32_t rateFlag;
        if (config.bitrate == 6300)
            rateFlag = kG7231Rate63;
        else if (config.bitrate == 5300)
            rateFlag = kG7231Rate53;
        else
            return G7231Result::kNullArgument;
        if (m_table.config(m_handle, rateFlag) == G7231Result::kNullArgument) {
            Report("The Audio_Handle is NULL!!!\n");
            return G7231Result::kNullArgument;
        }
        // Stored only after the null-handle check, so a call refused there leaves the previous
        // frame length in force.
        m_codedFrame = int32_t(rateFlag == kG7231Rate63 ? G7231::kHighRateBytes : G7231::kLowRateBytes);
        // The extra frame covers PCM kept from earlier calls: a rest shorter than one frame can
        // complete at most one more. The 64-bit arithmetic keeps the product from wrapping before
        // StoreSize judges it.
        if (!StoreSize(config, (uint64_t(config.inlen) / kPcmFrameBytes + 1) * uint64_t(m_codedFrame)))
            return kAudioConfigFailed;
        // By now the codec is configured and the size stored, so kAudioResample asks for different
        // PCM and does not mean that the setup failed.
        return correction == kPcmCorrected ? kAudioResample : 0;
    }

    int32_t Encode(AudioInBuf& in, AudioOutBuf& out) override
    {
        SetMonoPcm(in, 8000);
        uint32_t produced = 0;
        // An oversized input is turned into a length error here and never reaches the sub-library,
        // so the stream state does not change.
        const int32_t result = TooManyFrames(in.datalen, kPcmFrameBytes)
                                   ? G7231Result::kBadLength
                                   : m_table.process(m_handle, &in, out.data, &produced);
        if (result != 0) {
            ReportProcessError(kEncoderTag, result);
            return result;
        }
        out.datalen = int32_t(produced);
        ClearFrames(out);
        SetFrames(out, out.datalen / m_codedFrame, uint32_t(m_codedFrame));
        // Counts the PCM samples that the coded frames stand for, not bytes. It reads `framenum`,
        // so it must follow SetFrames.
        out.samplenum = G7231::kFrame * out.framenum;
        return 0;
    }

private:
    // Starts at the high rate's length, so a size query before any configuration has a usable
    // frame size and Encode never divides by zero.
    int32_t m_codedFrame = int32_t(G7231::kHighRateBytes);
};

class G7231DecoderAdapter final : public SublibAdapter<G7231DecoderTable, DecoderAdapter> {
public:
    G7231DecoderAdapter() : SublibAdapter(kG7231DecoderTable, kDecoderTag) {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        // Computed before the sub-library gets a pointer to `config`, so the size rests on the
        // caller's own input length.
        const uint64_t size = (uint64_t(config.inlen) / kSmallestCodedFrame + 1) * kPcmFrameBytes;
        if (config.alloc_mode != kAllocSizeQuery && m_table.config(m_handle, &config) == G7231Result::kNullArgument) {
            Report("The Audio_Handle is NULL!!!\n");
            return G7231Result::kNullArgument;
        }
        return StoreSize(config, size) ? 0 : kAudioConfigFailed;
    }

    int32_t Decode(ByteView in, AudioOutBuf& out) override
    {
        // The sub-library fills a local record, so the fields of `out` keep their values when the
        // call fails. Only the sample buffer is shared.
        AudioOutBuf record;
        record.data = out.data;
        // A size beyond the int32_t range is capped, since a plain cast could turn it negative.
        const int32_t result =
            m_table.process(m_handle, in.data(), int32_t(std::min<size_t>(in.size(), INT32_MAX)), &record);
        if (result != 0) {
            ReportProcessError(kDecoderTag, result);
            return result;
        }
        out.datalen = record.datalen;
        SetMonoPcm(out, 8000);
        ClearFrames(out);
        SetFrames(out, out.datalen / kPcmFrameBytes, uint32_t(kPcmFrameBytes));
        // Gives every entry of the list the frame size, including those past the frame count that
        // ClearFrames and SetFrames have dealt with.
        std::fill(std::begin(out.framelen), std::end(out.framelen), uint32_t(kPcmFrameBytes));
        out.samplenum = out.datalen / 2;
        // The sub-library holds any partial frame itself, so the caller has no input to present
        // again.
        out.leftlen = 0;
        return 0;
    }
};

} // namespace

template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G7231Encoder>()
{
    return std::make_unique<G7231EncoderAdapter>();
}

template <>
std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G7231Decoder>()
{
    return std::make_unique<G7231DecoderAdapter>();
}

} // namespace Korvel::AudioCodec
