#include "../mp4/Mp4Output.h"

#include "mkvpacket/MkvElements.h"

#include "support/Ffmpeg.h"
#include "support/Input.h"

#include "common/Scan.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

struct Feed {
    VideoCodec codec = VideoCodec::H264;
    uint32_t encodeType = 2;
    double seconds = 1.2;
    std::string options;
};

/// Writes the pictures with AAC between them, two ADTS frames in each call.
size_t WriteFeed(Mp4Writer& writer, const Clip& video, const Clip& audio, const Feed& feed)
{
    size_t audioAt = 0;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        const ClipFrame& picture = video.frames[i];
        EXPECT_EQ(
            writer.Input(VideoFrame(picture.data, feed.encodeType, SubTypeOf(feed.codec, picture.data, picture.key))),
            0u);
        const size_t due = std::min(audio.frames.size(), (i + 1) * 40 * 44100 / 1024 / 1000);
        for (; audioAt + 1 < due; audioAt += 2) {
            Bytes pair = audio.frames[audioAt].data;
            pair.insert(pair.end(), audio.frames[audioAt + 1].data.begin(), audio.frames[audioAt + 1].data.end());
            EXPECT_EQ(writer.Input(AudioFrame(pair, 26, 44100, 2)), 0u);
        }
    }
    EXPECT_EQ(writer.Finish(), 0u);
    return audioAt;
}

struct CodecCase {
    VideoCodec codec;
    uint32_t encodeType;
    const char* name;
};

class MkvVideo : public ::testing::TestWithParam<CodecCase> {};

TEST_P(MkvVideo, DecodesToTheSourcePicturesWithEveryAacFrame)
{
    const CodecCase& param = GetParam();
    const Clip video = VideoClip(param.codec, 1.2);
    const Clip audio = AudioClip(AudioCodec::Aac, 1.2, 44100, 2);
    Mp4Writer writer(kPackageMkv);
    const size_t sounds = WriteFeed(writer, video, audio, {.codec = param.codec, .encodeType = param.encodeType});
    const std::string path = writer.Save("mkv");

    const auto streams =
        Probe(path, "stream=codec_name,width,height,nb_read_frames,sample_rate,channels", "-count_frames");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), param.name);
    EXPECT_EQ(streams[0].at("width"), std::to_string(kClipWidth));
    EXPECT_EQ(streams[0].at("height"), std::to_string(kClipHeight));
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(video.frames.size()));
    EXPECT_EQ(streams[1].at("codec_name"), "aac");
    EXPECT_EQ(streams[1].at("sample_rate"), "44100");
    EXPECT_EQ(streams[1].at("channels"), "2");
    EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(sounds));
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));

    // Pictures at 40 ms steps; key flags on the key frames only.
    const auto packets = Probe(path, "packet=pts,flags", "-select_streams v");
    ASSERT_EQ(packets.size(), video.frames.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].at("pts"), std::to_string(i * 40)) << i;
        EXPECT_EQ(packets[i].at("flags").starts_with('K'), video.frames[i].key) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, MkvVideo,
                         ::testing::Values(CodecCase{VideoCodec::H264, 2, "h264"},
                                           CodecCase{VideoCodec::Mpeg4, 1, "mpeg4"}));

TEST(MkvPacket, LongFileWithBFramesHasRisingTimesAndCuesOnKeyFrames)
{
    // 75 s with B frames and 3-byte start codes: cluster timecodes and cue positions outgrow 16 bits.
    const Clip video = VideoClip(VideoCodec::H264, 75, "-bf 2 -x264-params keyint=25");
    const Clip audio = AudioClip(AudioCodec::Aac, 75, 44100, 2);
    Mp4Writer writer(kPackageMkv);
    const size_t sounds = WriteFeed(writer, video, audio, {});
    const std::string path = writer.Save("mkv");

    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    // B pictures are no key frames.
    const auto videoPackets = Probe(path, "packet=flags", "-select_streams v");
    ASSERT_EQ(videoPackets.size(), video.frames.size());
    for (size_t i = 0; i < videoPackets.size(); ++i)
        ASSERT_EQ(videoPackets[i].at("flags").starts_with('K'), video.frames[i].key) << i;
    const auto audioPackets = Probe(path, "packet=pts", "-select_streams a");
    ASSERT_EQ(audioPackets.size(), sounds);
    for (size_t i = 1; i < audioPackets.size(); ++i)
        ASSERT_GT(std::stoll(audioPackets[i].at("pts")), std::stoll(audioPackets[i - 1].at("pts"))) << i;
    EXPECT_NEAR(std::stod(audioPackets.back().at("pts")), double(sounds - 1) * 1024 * 1000 / 44100, 1.5);

    // Seeking by the cues lands on key frames late in the file.
    const auto frames = Probe(path, "frame=key_frame,pts", "-select_streams v -read_intervals 70%+#1");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].at("key_frame"), "1");
    EXPECT_GE(std::stoll(frames[0].at("pts")), 69000);

    const CommandResult info = RunCommand("mkvinfo -v -v " + Quoted(path));
    // The outside judge of Matroska must be there: scripts/packages.txt installs it.
    ASSERT_NE(info.status, 127) << "mkvinfo is not installed";
    const std::string text(info.output.begin(), info.output.end());
    EXPECT_EQ(info.status, 0) << info.errors;
    EXPECT_EQ(text.find("rror"), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("Cue point"), std::string::npos);
    EXPECT_NE(text.find("Cluster"), std::string::npos);
}

// A block's time is when its picture is shown: pictures stamped with presentation times keep them, from the first.
TEST(MkvPacket, ShowsBPicturesAtTheirPresentationTimes)
{
    const ReorderedClip clip = MakeReorderedClip(VideoCodec::H264, "-bf 3 -g 50");
    Mp4Writer writer(kPackageMkv);
    size_t bPictures = 0;
    for (size_t i = 0; i < clip.video.frames.size(); ++i) {
        const ClipFrame& picture = clip.video.frames[i];
        const uint32_t subType = SubTypeOf(VideoCodec::H264, picture.data, picture.key);
        bPictures += subType == 2;
        ASSERT_EQ(writer.Input(VideoFrame(picture.data, 2, subType, clip.times[i], 25)), 0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    ASSERT_GT(bPictures, 20u);
    const std::string path = writer.Save("mkv");

    const auto packets = Probe(path, "packet=pts", "-select_streams v");
    ASSERT_EQ(packets.size(), clip.times.size());
    // The first picture, shown first, starts the file: B pictures delay no picture.
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(std::stol(packets[i].at("pts")), long(clip.times[i]) - long(clip.times[0])) << i;
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(clip.source));
    // The cue of the first key frame names the time its block holds now.
    const CommandResult info = RunCommand("mkvinfo -v -v " + Quoted(path));
    const std::string text(info.output.begin(), info.output.end());
    const size_t cue = text.find("Cue time: ");
    ASSERT_NE(cue, std::string::npos);
    EXPECT_EQ(std::lround(std::stod(text.substr(cue + 16, 12)) * 1000), std::stol(packets[0].at("pts")));
}

// A camera's clock set back or forth, or a recorder that restarts its times, at a key picture halfway, or a camera
// that drops a second or two of pictures there: the blocks are timed by the pictures' count, and B pictures keep
// their places against each other, as without the jump or the gap, however deep their reordering. A step of just
// under a multiple of 65.536 s back is one that a 16-bit difference reads as a short one forward.
TEST(MkvPacket, ShowsBPicturesInOrderWhereTheSourceClockJumps)
{
    // Two B pictures between the others, and sixteen: a picture shown 17 pictures after the latest one before it.
    for (const char* const reordering : {"-bf 2 -g 25", "-bf 16 -b_strategy 0 -g 50"}) {
        SCOPED_TRACE(reordering);
        const ReorderedClip clip = MakeReorderedClip(VideoCodec::H264, reordering);
        const std::vector<ClipFrame>& pictures = clip.video.frames;
        size_t jumpAt = pictures.size() / 2;
        while (jumpAt < pictures.size() && !pictures[jumpAt].key)
            ++jumpAt;
        ASSERT_LT(jumpAt, pictures.size());
        auto shownTimes = [&](int32_t jumpMs) {
            Mp4Writer writer(kPackageMkv);
            for (size_t i = 0; i < pictures.size(); ++i) {
                const uint32_t time = clip.times[i] + 100000 + uint32_t(i >= jumpAt ? jumpMs : 0);
                EXPECT_EQ(
                    writer.Input(VideoFrame(pictures[i].data, 2,
                                            SubTypeOf(VideoCodec::H264, pictures[i].data, pictures[i].key), time, 25)),
                    0u);
            }
            EXPECT_EQ(writer.Finish(), 0u);
            std::vector<long> times;
            for (const auto& packet : Probe(writer.Save("mkv"), "packet=pts", "-select_streams v"))
                times.push_back(std::stol(packet.at("pts")));
            return times;
        };
        const std::vector<long> steady = shownTimes(0);
        ASSERT_EQ(steady.size(), pictures.size());
        for (size_t i = 0; i < steady.size(); ++i)
            ASSERT_EQ(steady[i], long(clip.times[i]) - long(clip.times[0])) << i;
        for (const int32_t jumpMs : {-2000, -60000, -65000, -131000, 1000, 2000, 10000}) {
            SCOPED_TRACE("moved by " + std::to_string(jumpMs) + " ms");
            const std::vector<long> times = shownTimes(jumpMs);
            ASSERT_EQ(times.size(), steady.size());
            const size_t differs =
                size_t(std::mismatch(times.begin(), times.end(), steady.begin()).first - times.begin());
            EXPECT_EQ(differs, times.size())
                << "picture " << differs << " shown at " << times[differs] << " ms, not " << steady[differs];
        }
    }
}

TEST(MkvPacket, WithoutPicturesWritesTracksAndCuesOnly)
{
    Mp4Writer writer(kPackageMkv);
    const Bytes adts(64, 0);
    EXPECT_EQ(writer.Input(AudioFrame(adts, 26, 44100, 2)), 0u); // before any picture: dropped
    EXPECT_EQ(writer.Input(AudioFrame(adts, 14, 8000, 1)), 5u);
    ASSERT_EQ(writer.Finish(), 0u);
    const Bytes& file = writer.Output().file;
    ASSERT_EQ(file.size(), 1059u + 12);
    EXPECT_EQ(LoadU32BE(&file[1059]), uint32_t(Mkv::kIdCues));
    EXPECT_EQ(LoadU64BE(&file[51]) & ((1ull << 56) - 1), 1012u);
}

// The head of the Segment: a SeekHead of 56 bytes pointing at Info, Tracks and Cues, and a Void of 444 that fills
// the room of 500 reserved for it. GStreamer's demuxer and decoder give every picture of the source.
TEST(MkvPacket, TheSeekHeadNamesInfoTracksAndCuesAndGstreamerReadsEveryPicture)
{
    const Clip video = VideoClip(VideoCodec::H264, 1.2);
    const Clip audio = AudioClip(AudioCodec::Aac, 1.2, 44100, 2);
    Mp4Writer writer(kPackageMkv);
    WriteFeed(writer, video, audio, {});
    const Bytes& file = writer.Output().file;
    ASSERT_GT(file.size(), 1059u);
    // The Cues follow the last cluster.
    const Bytes cuesId = Hex("1C53BB6B");
    const auto found = std::find_end(file.begin(), file.end(), cuesId.begin(), cuesId.end());
    ASSERT_NE(found, file.end());
    const uint64_t cues = uint64_t(found - file.begin()) - 59;
    const Bytes seekHead = Join({
        Hex("114D9B74 B3"),                               // SeekHead, 51 bytes
        Hex("4DBB 8E 53AB 84 1549A966 53AC 84 000001F4"), // Seek: Info at 500
        Hex("4DBB 8E 53AB 84 1654AE6B 53AC 84 00000232"), // Seek: Tracks at 562
        Hex("4DBB 8E 53AB 84 1C53BB6B 53AC 84"),          // Seek: Cues
        {uint8_t(cues >> 24), uint8_t(cues >> 16), uint8_t(cues >> 8), uint8_t(cues)},
        Hex("EC 01000000000001B3"), // Void, 435 bytes
        Bytes(435, 0),
    });
    ASSERT_EQ(seekHead.size(), 500u);
    EXPECT_EQ(ToHex(ByteView(file).subspan(59, 500)), ToHex(seekHead));

    const std::string path = writer.Save("mkv");
    const std::string decoded = TempPath("gst.yuv");
    const CommandResult run = RunCommand("gst-launch-1.0 -q filesrc location=" + Quoted(path) +
                                         " ! matroskademux ! h264parse ! avdec_h264 ! videoconvert ! "
                                         "video/x-raw,format=I420 ! filesink location=" +
                                         Quoted(decoded) + " 2>&1");
    ASSERT_EQ(run.status, 0) << AsText(run.output);
    EXPECT_EQ(ReadFile(decoded),
              OutputOf("ffmpeg -nostdin -v error -i " + Quoted(video.path) + " -f rawvideo -pix_fmt yuv420p -"));
}

TEST(MkvElements, SizesTakeTheFewestBytes)
{
    const std::pair<uint64_t, Bytes> cases[] = {
        {0, {0x80}},
        {126, {0xFE}},
        {127, {0x40, 0x7F}},
        {16382, {0x7F, 0xFE}},
        {16383, {0x20, 0x3F, 0xFF}},
        {2097151, {0x10, 0x1F, 0xFF, 0xFF}},
        {1ull << 40, {0x05, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& [value, bytes] : cases)
        EXPECT_EQ(Copy(Mkv::EncodeVint(value).View()), bytes) << value;
    // Sizes written before their value is known take 8 bytes.
    EXPECT_EQ(Copy(Mkv::EncodeVint8(435).View()), Hex("01 00 00 00 00 00 01 B3"));
}

} // namespace
} // namespace Korvel::Wrapton::Testing
