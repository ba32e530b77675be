// RTP as an application receives it from a sender: the streams described with the "parser_rtp_" keys first, then
// each packet in its own RX_InputData.
#include "Remuxo/Remuxo.h"
#include "TableConvert.h"
#include "support/Clips.h"
#include "support/Gstreamer.h"
#include "support/RtpCapture.h"

#include <gtest/gtest.h>

namespace Korvel::Testing {
namespace {

constexpr int32_t kSourceRtp = 20;

// The values for the six keys that Feed sets. A test names just the fields that matter to it: with
// .videoEncode = 4 alone, pictures are announced on payload type 96 and sound stays on 97 with
// code, rate and channels 0.
struct RtpStreams {
    int64_t videoPayload = 96, videoEncode = 0, audioPayload = 97, audioEncode = 0, sampleRate = 0, channels = 0;
};

struct RawFrame {
    uint32_t frameType;
    Bytes data;
};

// Of the info only the frame type is kept, which is what RawStream selects by.
void KeepFrame(const RX_FRAME_INFO* info, const uint8_t* data, uint32_t length, void* user)
{
    static_cast<std::vector<RawFrame>*>(user)->push_back({info->frameType, Bytes(data, data + length)});
}

/// Describes the streams on an open handle and feeds the packets; every call must succeed.
void Feed(int64_t handle, const std::vector<Bytes>& packets, const RtpStreams& streams)
{
    const std::pair<const char*, int64_t> keys[] = {
        {"parser_rtp_payload_type", streams.videoPayload},       {"parser_rtp_encode_type", streams.videoEncode},
        {"parser_rtp_audio_payload_type", streams.audioPayload}, {"parser_rtp_audio_encode_type", streams.audioEncode},
        {"parser_rtp_audio_sample_rate", streams.sampleRate},    {"parser_rtp_audio_channels", streams.channels},
    };
    // Keys are set even where the value is 0, so RX_SetParam has to accept the zeros of a sound
    // that a test leaves undescribed.
    for (const auto& [key, value] : keys)
        EXPECT_EQ(RX_SetParam(handle, key, value), RX_OK) << key;
    // Refused packets are counted and checked once, so a stream that fails throughout gives one
    // failure with its number, not one for each packet.
    size_t refused = 0;
    for (const Bytes& packet : packets)
        refused += RX_InputData(handle, packet.data(), int32_t(packet.size())) != RX_OK;
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(RX_EndInput(handle), RX_OK);
    // The handle is finished here: callers open a new one for each run and must not use this one
    // again.
    EXPECT_EQ(RX_Close(handle), RX_OK);
}

/// The frames of one kind that the raw target gives, joined.
Bytes RawStream(const std::vector<Bytes>& packets, const RtpStreams& streams, uint32_t frameType)
{
    std::vector<RawFrame> frames;
    int64_t handle = 0;
    EXPECT_EQ(RX_OpenProc(kSourceRtp, RX_TYPE_RAW, nullptr, KeepFrame, &frames, &handle), RX_OK);
    // Returns with the handle closed, so the frames are read below only after the end of input has
    // been processed.
    Feed(handle, packets, streams);
    Bytes joined;
    for (const RawFrame& frame : frames)
        if (frame.frameType == frameType)
            joined.insert(joined.end(), frame.data.begin(), frame.data.end());
    return joined;
}

std::string TargetFile(const std::vector<Bytes>& packets, const RtpStreams& streams, int32_t targetType,
                       const std::string& name)
{
    // Serves as the user pointer of the Place callback, so it must outlive the handle; its bytes
    // are read only after Feed has closed it.
    PlacedOutput out;
    int64_t handle = 0;
    EXPECT_EQ(RX_OpenProc(kSourceRtp, targetType, PlacedOutput::Place, nullptr, &out, &handle), RX_OK);
    Feed(handle, packets, streams);
    return TempFile(name, out.bytes);
}

std::string TsFile(const std::vector<Bytes>& packets, const RtpStreams& streams, const std::string& name)
{
    return TargetFile(packets, streams, RX_TYPE_TS, name);
}

// One codec with the payload type and encode code announced for it. The format is ffmpeg's name
// for the bare stream, used both to read the raw output and to name the files.
struct VideoCase {
    const char* name;
    VideoCodec codec;
    int64_t payload, encode;
    const char* format;
};

TEST(Rtp, FfmpegVideoGivesTheSourcePicturesAsRawFramesAndInTs)
{
    // H.264 and H.265 have no fixed RTP payload type and use 96 from the dynamic range, while 32
    // is the static type of MPEG video.
    const VideoCase cases[] = {
        {"H.264", VideoCodec::H264, 96, 4, "h264"},
        {"H.265", VideoCodec::H265, 96, 12, "hevc"},
        {"MPEG-2", VideoCodec::Mpeg2, 32, 9, "mpegvideo"},
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip clip = VideoClip(c.codec, 1);
        const std::vector<std::string> pictures = PictureChecksums(clip.path);
        // Copied, not encoded again, so the packets carry the clip's own coded pictures and the
        // checksums can be compared exactly.
        const std::vector<Bytes> packets = CaptureRtp("-i " + clip.path + " -c copy");
        const RtpStreams streams{.videoPayload = c.payload, .videoEncode = c.encode};
        const Bytes raw = RawStream(packets, streams, 1);
        // The raw frames have no container to name their codec, so ffmpeg is told the format; the
        // transport stream below is read without that help.
        EXPECT_EQ(PictureChecksums(TempFile(std::string("rtp_raw.") + c.format, raw), std::string("-f ") + c.format),
                  pictures);
        EXPECT_EQ(PictureChecksums(TsFile(packets, streams, std::string("rtp_") + c.format + ".ts")), pictures);
    }
}

// A camera that sends pictures alone, its H.264 announced under any of the three codes: TS and PS carry every
// picture, by ffmpeg's reading and by GStreamer's demultiplexers.
TEST(Rtp, PicturesAloneReachTsAndPsWholeUnderEachH264Code)
{
    const Clip clip = VideoClip(VideoCodec::H264, 2);
    const std::vector<std::string> pictures = PictureChecksums(clip.path);
    const std::vector<Bytes> packets = CaptureRtp("-i " + clip.path + " -c copy");
    const std::pair<int32_t, const char*> targets[] = {{RX_TYPE_TS, "tsdemux"}, {RX_TYPE_PS, "mpegpsdemux"}};
    for (const int64_t encode : {2, 4, 8}) {
        for (const auto& [target, demuxer] : targets) {
            SCOPED_TRACE(std::to_string(encode) + " into " + demuxer);
            // Only the video code is given, so the sound keeps its default description although no
            // sound packet ever comes.
            const std::string path =
                TargetFile(packets, {.videoEncode = encode}, target, std::string("rtp_alone_") + demuxer);
            EXPECT_EQ(PictureChecksums(path), pictures);
            EXPECT_EQ(GstDecode(path, demuxer).pictures, pictures);
        }
    }
}

TEST(Rtp, FfmpegSoundGivesTheSourceSamplesAsRawFramesAndInTs)
{
    {
        SCOPED_TRACE("AAC at ffmpeg's default packing, several frames to a packet");
        const std::string m4a = MakeMedia("m4a", ToneInput(2, 44100) + "-c:a aac -b:a 48k -f mp4");
        // The same AAC frames copied into ADTS, the form in which the raw target is expected to
        // give them, so the two can be compared byte for byte.
        const Bytes adts = ReadFile(MakeMedia("aac", "-i " + m4a + " -c copy -f adts"));
        const std::vector<Bytes> packets = CaptureRtp("-i " + m4a + " -c copy");
        const RtpStreams streams{.videoEncode = 4, .audioEncode = 26, .sampleRate = 44100, .channels = 1};
        const Bytes raw = RawStream(packets, streams, 2);
        // The frames ffmpeg sent, the last few that it still held for packing when its input ended excepted.
        ASSERT_GT(raw.size(), adts.size() * 3 / 4);
        // Also guards the next line, where a raw stream longer than the ADTS file would put the
        // end iterator out of range.
        ASSERT_LE(raw.size(), adts.size());
        EXPECT_EQ(raw, Bytes(adts.begin(), adts.begin() + ptrdiff_t(raw.size())));
        // The reference is the sound that the packets held, not the whole source, since the
        // transport stream is made from those same packets and lacks the same last frames.
        const Pcm sent = DecodeSound(TempFile("rtp_raw.aac", raw));
        const Pcm ts = DecodeSound(TsFile(packets, streams, "rtp_aac.ts"));
        EXPECT_EQ(ts, sent);
    }
    {
        SCOPED_TRACE("G.711 A-law");
        const std::string tone = MakeMedia("wav", ToneInput(2, 8000) + "-f wav");
        const Bytes alaw = ReadFile(MakeMedia("alaw", "-i " + tone + " -c:a pcm_alaw -f alaw"));
        const std::vector<Bytes> packets = CaptureRtp("-i " + tone + " -c:a pcm_alaw");
        // Payload type 8 is the static RTP type of A-law at 8000 Hz with one channel, so the
        // default 97 is replaced here.
        const RtpStreams streams{
            .videoEncode = 4, .audioPayload = 8, .audioEncode = 14, .sampleRate = 8000, .channels = 1};
        // A-law is one byte a sample without headers, so the joined frames must equal the whole
        // file, wherever the packets were cut.
        EXPECT_EQ(RawStream(packets, streams, 2), alaw);
        const Pcm source = DecodeSound(tone);
        // Decoded to the source's rate and channel count, so that the sample counts below measure
        // the same length of time.
        const Pcm ts = DecodeSound(TsFile(packets, streams, "rtp_alaw.ts"), "", "-ar 8000 -ac 1");
        // Compares length alone and lets a tenth of a second go missing: 800 samples, so a source
        // of 16000 needs at least 15200.
        EXPECT_GE(ts.size(), source.size() - 8000 / 10);
    }
}

// A camera's session: pictures and sound on two ports, their packets pushed to one handle as they arrive.
TEST(Rtp, PicturesAndSoundOfOneSessionReachTsTogether)
{
    const std::string mp4 =
        MakeMedia("mp4", PatternInput(2) + ToneInput(2, 44100) + VideoOptions(VideoCodec::H264) + " -c:a aac -f mp4");
    // The sound is sent as payload type 97 to match the default audioPayload in the description
    // below, apart from the pictures on 96.
    const std::vector<Bytes> packets =
        CaptureRtpSession("-i " + mp4, {"-map 0:v -c copy", "-map 0:a -c copy -payload_type 97"});
    const RtpStreams streams{.videoEncode = 4, .audioEncode = 26, .sampleRate = 44100, .channels = 1};
    const std::string ts = TsFile(packets, streams, "rtp_session.ts");
    EXPECT_EQ(PictureChecksums(ts), PictureChecksums(mp4));
    // The same packets go through a second handle with the raw target, which gives the sound as
    // sent for comparison with the transport stream.
    const Pcm sent = DecodeSound(TempFile("rtp_session.aac", RawStream(packets, streams, 2)));
    // At least 66150 samples, 1.5 s of the 2 s tone, must be there; otherwise two empty or cut-off
    // decodings could pass the next check as equal.
    ASSERT_GT(sent.size(), size_t(44100 * 3 / 2));
    EXPECT_EQ(DecodeSound(ts), sent);
}

} // namespace
} // namespace Korvel::Testing
