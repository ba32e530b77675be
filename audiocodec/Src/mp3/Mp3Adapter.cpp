// The adapters of the MP3 encoder and decoder. The encoder's sub-library takes PCM a frame at a time; the decoder's
// takes any run of bytes and keeps partial frames itself.

#include "Adapter.h"
#include "Correction.h"
#include "Diagnostics.h"
#include "Frames.h"
#include "SublibAdapter.h"
#include "mp3/DecoderLibrary.h"
#include "mp3/EncoderLibrary.h"

#include <cstdint>

namespace Korvel::AudioCodec {

namespace {

constexpr const char* kEncoderTag = "MP3_Enc";
constexpr const char* kDecoderTag = "MP3_Dec";
constexpr int32_t kResetFailed = SublibError(6); ///< -7

/// Samples per channel in a frame: 1152 at the MPEG-1 rates, 576 below them.
int32_t FrameSamples(int32_t frequency)
{
    return frequency >= 32000 ? 1152 : 576;
}

class Mp3EncoderAdapter final : public SublibAdapter<Mp3::EncoderTable, EncoderAdapter> {
public:
    Mp3EncoderAdapter() : SublibAdapter(Mp3::kEncoderTable, kEncoderTag) {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        if (config.alloc_mode == kAllocSizeQuery)
            return m_configured && StoreSize(config, OutputRoom(config.inlen)) ? 0 : kAudioConfigFailed;

        const Correction correction = Audio_Codec_CheckParam(config);
        NoteCorrection(correction);
        Mp3::MP3_ENC_Param params{uint32_t(config.frequency), uint32_t(config.bitrate), uint32_t(config.channels),
                                  config.standard == 3 ? 1u : 0u};
        const int32_t result = m_table.config(m_handle, &params);
        if (result == Mp3::kMp3EncNoHandle) {
            Report("The Audio_Handle is NULL!!!\n");
            return Mp3::kMp3EncNoHandle;
        }
        // The correction lets 0 through for the rate and the channels (its lists end in zeros), which the encoder
        // cannot code: a refused config fails Init rather than every frame after it.
        if (result != Mp3::kMp3EncOk) {
            m_configured = false;
            Report("The para is set error!!!\n");
            return kAudioConfigFailed;
        }
        m_frequency = config.frequency;
        m_channels = config.channels;
        m_bitrate = config.bitrate;
        if (!StoreSize(config, OutputRoom(config.inlen)))
            return kAudioConfigFailed;
        if (correction == kPcmCorrected)
            return kAudioResample;
        m_configured = true;
        return 0;
    }

    int32_t Encode(AudioInBuf& in, AudioOutBuf& out) override
    {
        const int32_t frameBytes = std::max(m_channels, 1) * 2 * FrameSamples(m_frequency);
        const int32_t result = CutFrames(in, out, frameBytes, [&](AudioInBuf& frame, uint8_t* to, int32_t& produced) {
            uint32_t length = 0;
            const int32_t encoded = m_table.process(m_handle, &frame, to, &length);
            produced = int32_t(length);
            return encoded;
        });
        switch (result) {
        case kSublibOk: return 0;
        case Mp3::kMp3EncNoHandle: ReportError(kEncoderTag, "The Audio_Handle is NULL!!!\n"); break;
        default: ReportError(kEncoderTag, "The inLen is error!!!\n"); break;
        }
        return result;
    }

    /// The partial frame, and the main data that the bit reservoir held back with the headers queued behind it: at
    /// most the reservoir's 511 bytes and, each with its side information, the frames whose main data lies in it.
    uint32_t FlushRoom() const override
    {
        if (!m_configured)
            return 0;
        const uint64_t frequency = uint64_t(std::max(m_frequency, 1));
        const uint64_t frameBytes =
            uint64_t(std::max(m_bitrate, 0)) * uint64_t(FrameSamples(m_frequency)) / 8 / frequency + 1;
        return uint32_t(std::min<uint64_t>((frameBytes + 1024) * uint64_t(std::max(m_channels, 1)), UINT32_MAX));
    }

    int32_t Flush(AudioOutBuf& out) override
    {
        ClearFrames(out);
        out.datalen = 0;
        uint32_t length = 0;
        if (const int32_t result = Mp3::MP3_ENC_Flush(m_handle, out.data, &length); result != Mp3::kMp3EncOk) {
            ReportError(kEncoderTag, "The Audio_Handle is NULL!!!\n");
            return result;
        }
        // One piece, as the output of each encode call is: the writer takes a byte stream, not frames.
        if (length > 0) {
            out.framelen[out.framenum++] = length;
            out.datalen = int32_t(length);
        }
        out.channels = m_channels;
        out.depth = 16;
        out.offset = m_channels * 2;
        return 0;
    }

private:
    /// The longest frame for every frame that `inlen` bytes can complete, and two more, plus the most main data
    /// that the reservoir can hold back (a 9-bit back pointer), which a call may drain at low bit rates; per
    /// channel, as the frame list is.
    uint64_t OutputRoom(uint32_t inlen) const
    {
        const uint64_t frequency = uint64_t(std::max(m_frequency, 1));
        const uint64_t bitrate = uint64_t(std::max(m_bitrate, 0));
        const uint64_t channels = uint64_t(std::max(m_channels, 1));
        const uint64_t samples = uint64_t(FrameSamples(m_frequency));
        constexpr uint64_t kReservoir = 511;
        return ((1 + bitrate * (samples / 8) / frequency) * (inlen / (2 * samples) + 2) + kReservoir) * channels;
    }

    bool m_configured = false;
    int32_t m_frequency = 0;
    int32_t m_channels = 0;
    int32_t m_bitrate = 0;
};

class Mp3DecoderAdapter final : public SublibAdapter<Mp3::DecoderTable, DecoderAdapter> {
public:
    Mp3DecoderAdapter() : SublibAdapter(Mp3::kDecoderTable, kDecoderTag) {}

    int32_t Config(AUDIO_CODEC_Config& config) override
    {
        if (config.alloc_mode != kAllocSizeQuery) {
            if (m_table.config(m_handle, &config) != kSublibOk) {
                Report("The Audio_Handle is NULL!!!\n");
                return kResetFailed;
            }
            m_allocMode = config.alloc_mode;
            if (config.alloc_mode != kAllocByWrapper)
                return 0;
        }
        uint32_t size = 0;
        if (m_table.outputSize(&m_handle, config.inlen, &size) != kSublibOk)
            return kSublibBadLength;
        config.outlen = size;
        return 0;
    }

    int32_t Decode(ByteView in, AudioOutBuf& out) override
    {
        int32_t result = kSublibOk;
        if (m_allocMode == kAllocByCaller) {
            AudioOutBuf record;
            record.data = out.data;
            result = m_table.process(m_handle, in.data(), int32_t(in.size()), &record);
            if (result == kSublibOk)
                CopyDecoded(record, out, FrameSamples(record.frequency));
        } else if (m_allocMode == kAllocByWrapper) {
            result = m_table.checkedDecode(m_handle, in.data(), int32_t(in.size()), &out);
        }
        switch (result) {
        case kSublibNoMemory: ReportError(kDecoderTag, "The Audio_Handle is NULL!!!\n"); return kSublibNoMemory;
        case kSublibNullArgument: ReportError(kDecoderTag, "The inLen is error!!!\n"); return kSublibNullArgument;
        default: return 0;
        }
    }

private:
    int32_t m_allocMode = kAllocByCaller;
};

} // namespace

template <>
std::unique_ptr<EncoderAdapter> MakeAdapter<AUDIO_TYPE::Mp3Encoder>()
{
    return std::make_unique<Mp3EncoderAdapter>();
}

template <>
std::unique_ptr<DecoderAdapter> MakeAdapter<AUDIO_TYPE::Mp3Decoder>()
{
    return std::make_unique<Mp3DecoderAdapter>();
}

} // namespace Korvel::AudioCodec
