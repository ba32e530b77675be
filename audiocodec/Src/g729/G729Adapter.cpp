// The adapters of the G.729 encoder and decoder. Unlike the other speech sub-libraries, G.729's takes exactly one
// frame per call, so the adapters keep partial frames in a buffer of their own between calls.

#include "Adapter.h"
#include "Correction.h"
#include "Diagnostics.h"
#include "Frames.h"
#include "SublibAdapter.h"
#include "g729/Sublib.h"

#include <cstring>

namespace Korvel::AudioCodec {

namespace {

// Regroups input of any length into the whole frames that the G.729 coder works on. Each adapter
// fills m_frame from the caller's bytes, hands it on when full and appends the result to the
// output; what is left waits in m_frame, counted by m_fill, for the next call. A call may
// therefore succeed with no output at all. The two directions differ in their output: coded frames
// vary in size and are listed one by one, while decoded frames all have the same size.
constexpr const char* kEncoderTag = "g729_Enc";
constexpr const char* kDecoderTag = "g729_Dec";
constexpr int32_t kPcmFrameBytes = G729::kFrame * 2;
constexpr int32_t kCodedFrameBytes = int32_t(G729::kSpeechFrameBytes);

class G729EncoderAdapter final : public SublibAdapter<G729EncoderTable, EncoderAdapter> {
public:
    G729EncoderAdapter() : SublibAdapter(kG729EncoderTable, kEncoderTag) {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        // Worked out before the branch, because the size query and the real configuration must
        // report the same room. The 64-bit product can't wrap for a 32-bit `inlen`.
        const uint64_t size = uint64_t(config.inlen) * 16 + 100;
        if (config.alloc_mode == kAllocSizeQuery)
            return StoreSize(config, size) ? 0 : kAudioConfigFailed;
        const Correction correction = Audio_Codec_CheckParam(config);
        NoteCorrection(correction);
        // Only the low four bits of `dtx` reach the coder, as its VAD mode.
        const uint32_t vadMode = uint32_t(config.dtx & 15);
        if (m_table.config(m_handle, &vadMode) == G729Result::kNullArgument) {
            Report("The Audio_Handle is NULL!!!\n");
            return G729Result::kNullArgument;
        }
        if (!StoreSize(config, size))
            return kAudioConfigFailed;
        // The coder is configured and the size stored by now; the nonzero result tells the caller
        // that the PCM parameters were corrected.
        return correction == kPcmCorrected ? kAudioResample : 0;
    }

    int32_t Encode(AudioInBuf& in, AudioOutBuf& out) override
    {
        // Frames are counted from this call's input. Each takes an entry at the size the coder gave it: 10 bytes of
        // speech, 2 of a silence description, or 0 for a frame that is not sent.
        ClearFrames(out);
        if (in.datalen < 0 || TooManyFrames(in.datalen, kPcmFrameBytes)) {
            ReportError(kEncoderTag, "The inLen is error!!!\n");
            return kSublibBadLength;
        }
        int32_t total = 0;
        for (int32_t done = 0; done < in.datalen;) {
            // Takes what the frame still lacks or what the input still has, whichever is less.
            // With 160-byte frames, 400 bytes make two frames and leave 80 waiting, so the next
            // call's first step is at most 80.
            const int32_t step = std::min(kPcmFrameBytes - m_fill, in.datalen - done);
            std::memcpy(m_frame + m_fill, in.data + done, size_t(step));
            m_fill += step;
            done += step;
            if (m_fill < kPcmFrameBytes)
                break;
            // Emptied before the coder runs, so a frame that fails is not offered again by the
            // next call.
            m_fill = 0;
            AudioInBuf frame = {m_frame, 8000, kPcmFrameBytes, 16, 2, 1};
            uint32_t produced = 0;
            const int32_t result = m_table.process(m_handle, &frame, out.data + total, &produced);
            if (result != 0) {
                Banner(kEncoderTag, kBannerError);
                Report("The return flag is %d!!!\n", result);
                return result;
            }
            total += int32_t(produced);
            // A frame that produced nothing still takes its entry and its samples, which keeps the
            // count in step with the time the input covers.
            out.framelen[out.framenum++] = produced;
            out.samplenum += G729::kFrame;
        }
        out.datalen = total;
        SetMonoPcm(out, 8000);
        return 0;
    }

private:
    uint8_t m_frame[kPcmFrameBytes] = {};
    int32_t m_fill = 0;
};

class G729DecoderAdapter final : public SublibAdapter<G729DecoderTable, DecoderAdapter> {
public:
    G729DecoderAdapter() : SublibAdapter(kG729DecoderTable, kDecoderTag) {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        // The extra frame covers bytes held from earlier calls: with 9 held, 1 new byte completes
        // a frame although 1 / 10 is 0. For 25 bytes the room is 3 × 160 = 480.
        const uint64_t size = (uint64_t(config.inlen) / 10 + 1) * 160;
        if (config.alloc_mode != kAllocSizeQuery && m_table.config(m_handle, &config) == G729Result::kNullArgument) {
            Report("The Audio_Handle is NULL!!!\n");
            return G729Result::kNullArgument;
        }
        return StoreSize(config, size) ? 0 : kAudioConfigFailed;
    }

    int32_t Decode(ByteView in, AudioOutBuf& out) override
    {
        int32_t total = 0;
        for (size_t done = 0; done < in.size();) {
            const size_t step = std::min(size_t(kCodedFrameBytes - m_fill), in.size() - done);
            std::memcpy(m_frame + m_fill, in.data() + done, step);
            m_fill += int32_t(step);
            done += step;
            if (m_fill < kCodedFrameBytes)
                break;
            m_fill = 0;
            AudioOutBuf record;
            // A fresh record for each frame, pointed just past the PCM already written; the totals
            // are kept here and not taken from the record.
            record.data = out.data + total;
            const int32_t result = m_table.process(m_handle, m_frame, kCodedFrameBytes, &record);
            if (result != 0) {
                ReportError(kDecoderTag, "The inLen is error!!!\n");
                return result;
            }
            total += kPcmFrameBytes;
        }
        out.datalen = total;
        SetMonoPcm(out, 8000);
        SetFrames(out, total / kPcmFrameBytes, uint32_t(kPcmFrameBytes));
        // Fills the whole array, entries beyond the decoded frames included, so the entries don't
        // show how many frames there are.
        std::fill(std::begin(out.framelen), std::end(out.framelen), uint32_t(kPcmFrameBytes));
        out.samplenum = total / 2;
        // Nothing is handed back: the bytes of an unfinished frame are already in m_frame, and
        // feeding them again would duplicate them.
        out.leftlen = 0;
        return 0;
    }

private:
    uint8_t m_frame[kCodedFrameBytes] = {};
    int32_t m_fill = 0;
};

} // namespace

template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::G729Encoder>()
{
    return std::make_unique<G729EncoderAdapter>();
}

template <>
std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::G729Decoder>()
{
    return std::make_unique<G729DecoderAdapter>();
}

} // namespace Korvel::AudioCodec
