// The adapters of layer II. The encoder cuts the PCM into frames of 1152 samples; the decoder takes any stretch of
// the stream and hands back what did not fit.

#include "Adapter.h"
#include "Correction.h"
#include "Diagnostics.h"
#include "Frames.h"
#include "Mp2.h"
#include "SublibAdapter.h"

namespace Korvel::AudioCodec {

namespace {

// Drives the layer II encoder and decoder and fills in the caller's output records. The encoder
// must be configured before a size query, because its room depends on the accepted rate and
// channels; Encode then works frame by frame, and Flush writes out the samples still waiting at
// the end. On the decoder's side, Config also sets the room within which the sub-library decodes,
// and the allocation mode stored there picks the path that Decode takes.
class Mp2EncoderAdapter final : public SublibAdapter<Mp2::EncoderTable, EncoderAdapter> {
public:
    Mp2EncoderAdapter() : SublibAdapter(Mp2::kEncoderTable, kTag) {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        // The frequency is tested first because OutputRoom divides by it, and it is 0 until a
        // configuration has been accepted.
        if (config.alloc_mode == kAllocSizeQuery)
            return m_frequency > 0 && StoreSize(config, OutputRoom(config.inlen)) ? 0 : kAudioConfigFailed;
        const Correction correction = Audio_Codec_CheckParam(config);
        NoteCorrection(correction);
        const Mp2::EncoderParams params{config.frequency, config.bitrate, config.channels};
        const int32_t result = m_table.config(m_handle, &params);
        if (result == Mp2::kNullArgument && m_handle == nullptr) {
            Report("The Audio_Handle is NULL!!!\n");
            return kAudioNoMemory;
        }
        if (result != kSublibOk) {
            Report("The para is set error!!!\n");
            return kAudioConfigFailed;
        }
        // Stored only after the encoder accepts them, so a refused configuration leaves the
        // earlier values in place for OutputRoom, Encode and Flush.
        m_frequency = config.frequency;
        m_bitrate = config.bitrate;
        m_channels = config.channels;
        if (!StoreSize(config, OutputRoom(config.inlen)))
            return kAudioConfigFailed;
        return correction == kPcmCorrected ? kAudioResample : 0;
    }

    int32_t Encode(AudioInBuf& in, AudioOutBuf& out) override
    {
        // 4608 bytes for stereo and 2304 for mono.
        const int32_t frameBytes = m_channels * 2 * Mp2::kFrameSamples;
        return ProcessResult(CutFrames(in, out, frameBytes,
                                       [&](AudioInBuf& frame, uint8_t* to, int32_t& n) {
                                           return m_table.process(m_handle, &frame, to, &n);
                                       }),
                             Mp2::kNullArgument);
    }

    uint32_t FlushRoom() const override { return m_channels > 0 ? uint32_t(Mp2::kMaxFrameBytes) : 0; }

    int32_t Flush(AudioOutBuf& out) override
    {
        ClearFrames(out);
        int32_t produced = 0;
        // Called directly, as the table has no entry for flushing. When no samples wait it
        // produces 0 bytes, and no frame is entered.
        if (const int32_t result = Mp2::FlushEncoder(m_handle, out.data, &produced); result != kSublibOk)
            return ProcessResult(result, Mp2::kNullArgument);
        if (produced > 0) {
            out.framelen[0] = uint32_t(produced);
            out.framenum = 1;
            // Counts the full frame over all channels, 2304 for stereo, including the silence that
            // pads it.
            out.samplenum = m_channels * Mp2::kFrameSamples;
        }
        out.datalen = produced;
        out.channels = m_channels;
        out.depth = 16;
        out.offset = m_channels * 2;
        return 0;
    }

private:
    static constexpr const char* kTag = "MP2_Enc";

    /// A frame of the configured rate, with a padding byte, for every frame that `inlen` bytes can complete.
    uint64_t OutputRoom(uint32_t inlen) const
    {
        // At 128000 bit/s and 44100 Hz this is 417 + 1 = 418 bytes. The count below divides by a
        // mono frame's PCM, so for stereo it errs on the large side: 4608 bytes give 418 × 4 × 2 =
        // 3344.
        const uint64_t frame = uint64_t(m_bitrate) * 144 / uint64_t(m_frequency) + 1;
        return frame * (inlen / uint64_t(2 * Mp2::kFrameSamples) + 2) * uint64_t(m_channels);
    }

    int32_t m_frequency = 0;
    int32_t m_bitrate = 0;
    int32_t m_channels = 0;
};

class Mp2DecoderAdapter final : public SublibAdapter<Mp2::DecoderTable, DecoderAdapter> {
public:
    Mp2DecoderAdapter() : SublibAdapter(Mp2::kDecoderTable, kTag) {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        if (config.alloc_mode != kAllocSizeQuery) {
            if (m_table.config(m_handle, &config) != kSublibOk) {
                Report("The Audio_Handle is NULL!!!\n");
                return kAudioNoMemory;
            }
            // A size query leaves the mode alone, so it may come between decodes.
            m_allocMode = config.alloc_mode;
        }
        int32_t size = 0;
        // More than a question: it also stores the room in the handle, and decoding stops when
        // less than a stereo frame of it is left. A length of 1000 gives (5 × 9 + 54) × 256 =
        // 25344 bytes, enough for five stereo frames. The clamp keeps a large `inlen` from turning
        // negative, and a length of 0 is refused.
        if (m_table.outputSize(&m_handle, int32_t(std::min<uint32_t>(config.inlen, INT32_MAX)), &size) != kSublibOk)
            return -3;
        config.outlen = uint32_t(size);
        return 0;
    }

    int32_t Decode(ByteView in, AudioOutBuf& out) override
    {
        const int32_t length = int32_t(in.size());
        // This path fills `out` itself, frame list and `leftlen` included, so nothing is left to
        // copy.
        if (m_allocMode == kAllocByWrapper)
            return ProcessResult(m_table.checkedDecode(m_handle, in.data(), length, &out), Mp2::kNullArgument);
        if (m_allocMode != kAllocByCaller)
            return 0;
        // The sub-library appends at the record's `datalen`, so the record must start anew on each
        // call for the PCM to begin at the front of `out.data`.
        m_record = AudioOutBuf{.data = out.data};
        if (const int32_t result =
                ProcessResult(m_table.process(m_handle, in.data(), length, &m_record), Mp2::kNullArgument);
            result != 0)
            return result;
        ClearFrames(out);
        CopyDecoded(m_record, out, Mp2::kFrameSamples);
        // What did not fit is fed again.
        out.leftlen = m_record.leftlen;
        return 0;
    }

private:
    static constexpr const char* kTag = "MP2_Dec";

    int32_t m_allocMode = kAllocByCaller;
    AudioOutBuf m_record;
};

} // namespace

template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::Mp2Encoder>()
{
    return std::make_unique<Mp2EncoderAdapter>();
}

template <>
std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::Mp2Decoder>()
{
    return std::make_unique<Mp2DecoderAdapter>();
}

} // namespace Korvel::AudioCodec
