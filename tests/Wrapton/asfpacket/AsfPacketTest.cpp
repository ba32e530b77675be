#include "../mp4/Mp4Output.h"

#include "support/Ffmpeg.h"
#include "support/Gstreamer.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

struct AsfCase {
    uint32_t packageType;
    VideoCodec codec;
    const char* name;
};

class AsfOutput : public ::testing::TestWithParam<AsfCase> {};

/// The pictures with AAC between them, one ADTS frame a call, the clips timed by their timestamps.
size_t WriteFeed(Mp4Writer& writer, const Clip& video, const Clip& audio, VideoCodec codec, uint32_t rate)
{
    size_t audioAt = 0;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        const ClipFrame& picture = video.frames[i];
        const uint32_t time = uint32_t(i * 1000 / rate);
        EXPECT_EQ(writer.Input(VideoFrame(picture.data, EncodeTypeOf(codec),
                                          SubTypeOf(codec, picture.data, picture.key), time + 1, rate)),
                  0u);
        for (; audioAt < audio.frames.size() && audioAt * 1024 * 1000 / 44100 <= time + 1000 / rate; ++audioAt) {
            const uint32_t audioTime = uint32_t(audioAt * 1024 * 1000 / 44100);
            EXPECT_EQ(writer.Input(AudioFrame(audio.frames[audioAt].data, 26, 44100, 2, audioTime + 1)), 0u);
        }
    }
    EXPECT_EQ(writer.Finish(), 0u);
    return audioAt;
}

TEST_P(AsfOutput, DecodesToTheSourcePicturesWithItsSound)
{
    const AsfCase& param = GetParam();
    const Clip video = VideoClip(param.codec, 1.2);
    const Clip audio = AudioClip(AudioCodec::Aac, 1.3, 44100, 2);
    Mp4Writer writer(param.packageType);
    // Sound before the first picture sets what a stream declares, and is written.
    ASSERT_EQ(writer.Input(AudioFrame(audio.frames[0].data, 26, 44100, 2)), 0u);
    const size_t sounds = WriteFeed(writer, video, audio, param.codec, kClipFrameRate);
    const std::string path = writer.Save("asf");
    ASSERT_EQ(writer.Output().file.size() % 2076,
              param.packageType == kPackageAsfFile ? (818 + 56 + 6 * 2) % 2076 : 818u);

    const auto streams =
        Probe(path, "stream=codec_name,width,height,nb_read_frames,sample_rate,channels", "-count_frames");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), param.name);
    EXPECT_EQ(streams[0].at("width"), std::to_string(kClipWidth));
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(video.frames.size()));
    EXPECT_EQ(streams[1].at("codec_name"), "aac");
    EXPECT_EQ(streams[1].at("sample_rate"), "44100");
    EXPECT_EQ(streams[1].at("channels"), "2");
    EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(sounds + 1));
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    if (param.packageType == kPackageAsfStream) {
        // A stream decodes from a pipe, which cannot seek back to the header.
        const Bytes piped = OutputOf("ffmpeg -v error -threads 1 -f asf -i pipe:0 -map 0:v:0 -vf setpts=N/TB "
                                     "-vsync passthrough -f framemd5 -",
                                     writer.Output().file);
        std::vector<std::string> sums;
        const std::string report(piped.begin(), piped.end());
        for (size_t at = 0; at < report.size();) {
            const size_t end = std::min(report.find('\n', at), report.size());
            const std::string line = report.substr(at, end - at);
            if (!line.starts_with('#'))
                sums.push_back(line.substr(line.rfind(' ') + 1));
            at = end + 1;
        }
        EXPECT_EQ(sums, PictureChecksums(video.path));
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, AsfOutput,
                         ::testing::Values(AsfCase{kPackageAsfFile, VideoCodec::H264, "h264"},
                                           AsfCase{kPackageAsfStream, VideoCodec::H264, "h264"},
                                           AsfCase{kPackageAsfFile, VideoCodec::Mpeg4, "mpeg4"}));

class AsfTiming : public ::testing::TestWithParam<Arrival> {};

// Whichever comes first, the first sound keeps its place against the first picture, and no picture or sound frame
// is lost to a player that ends the presentation at the file's play duration.
TEST_P(AsfTiming, FirstSoundKeepsItsPlaceAgainstThePictures)
{
    const Arrival& arrival = GetParam();
    Mp4Writer writer(arrival.packageType);
    const Arrived fed = FeedArrival(writer, arrival);
    ASSERT_EQ(fed.result, 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("asf");
    const double lead = (double(arrival.pictureStart) - arrival.soundStart) / 1000;

    // A stream is read as it arrives, from a pipe, and must decode without a complaint.
    OutputOf("ffmpeg -v error -f asf -i pipe:0 -f null -", writer.Output().file);
    const auto streams = Probe(path, "stream=codec_name,sample_rate,channels,nb_read_frames", "-count_frames");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].at("codec_name"), "aac");
    EXPECT_EQ(streams[1].at("sample_rate"), "44100");
    EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(fed.sounds));
    EXPECT_NEAR(SoundLead(path), lead, 0.002);
    const GstReading gst = GstDecode(path, "asfdemux", false, true);
    EXPECT_EQ(gst.pictures, PictureChecksums(fed.video.path));
    ASSERT_TRUE(gst.firstPicture && gst.firstSound);
    EXPECT_NEAR(*gst.firstPicture - *gst.firstSound, lead, 0.002);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, AsfTiming,
                         ::testing::Values(Arrival{"FileSoundFirst", kPackageAsfFile, 1200, 1000, 0},
                                           Arrival{"StreamSoundFirst", kPackageAsfStream, 1200, 1000, 0},
                                           // Sound bundled in long packets arrives after the picture that it leads.
                                           Arrival{"FileSoundLeadsButArrivesLate", kPackageAsfFile, 1023, 1000, 300},
                                           // A camera that sends its sound only after a second of pictures.
                                           Arrival{"StreamSoundAfterASecond", kPackageAsfStream, 1000, 2100, 0}),
                         [](const ::testing::TestParamInfo<Arrival>& info) { return std::string(info.param.name); });

struct ReorderedCase {
    const char* name;
    uint32_t packageType;
    uint32_t soundLeadMs;
};

class AsfReordered : public ::testing::TestWithParam<ReorderedCase> {};

// ffmpeg takes the payloads' times for decoding times and shows a picture that B pictures precede as many frames
// later, its own file too: it shows the first picture where the source shows it against the tone, whether the sound
// leads it by more than that delay or by less, and both readers decode every picture.
TEST_P(AsfReordered, TheToneIsHeardWhereTheSourceHasItAgainstThePicturesShown)
{
    const ReorderedCase& param = GetParam();
    Mp4Writer writer(param.packageType);
    const ArrivedReordered fed = FeedReordered(writer, param.soundLeadMs);
    ASSERT_EQ(fed.result, 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("asf");
    OutputOf("ffmpeg -v error -xerror -i " + Quoted(path) + " -f null -");
    EXPECT_NEAR(HeardSoundLead(path), fed.heardLead, 0.02);
    const std::vector<std::string> pictures = PictureChecksums(fed.clip.video.path);
    EXPECT_EQ(PictureChecksums(path), pictures);
    EXPECT_EQ(GstDecode(path, "asfdemux").pictures, pictures);
}

INSTANTIATE_TEST_SUITE_P(SoundLeads, AsfReordered,
                         ::testing::Values(ReorderedCase{"FileByLessThanTheDelay", kPackageAsfFile, 0},
                                           ReorderedCase{"FileByMore", kPackageAsfFile, 200},
                                           ReorderedCase{"StreamByLessThanTheDelay", kPackageAsfStream, 0}),
                         [](const ::testing::TestParamInfo<ReorderedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(AsfPacket, SoundAndPicturesAtThirtyFramesEndTogether)
{
    // 60 s: 33 whole milliseconds a frame would leave the pictures 0.6 s short of the sound.
    const Clip video = VideoClip(VideoCodec::H264, 60, "-r 30");
    const Clip audio = AudioClip(AudioCodec::Aac, 60, 44100, 2);
    Mp4Writer writer(kPackageAsfFile);
    WriteFeed(writer, video, audio, VideoCodec::H264, 30);
    const std::string path = writer.Save("asf");
    const auto last = [&](const char* select) {
        const auto packets = Probe(path, "packet=pts_time,dts_time", std::string("-select_streams ") + select);
        double latest = 0;
        for (const ProbeRow& packet : packets)
            for (const char* field : {"pts_time", "dts_time"})
                if (packet.at(field) != "N/A")
                    latest = std::max(latest, std::stod(packet.at(field)) * 1000);
        return latest;
    };
    EXPECT_NEAR(last("v"), last("a"), 60);
}

TEST(AsfPacket, RefusesAnotherCodecOrSoundFormat)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.2);
    Mp4Writer writer(kPackageAsfFile);
    ASSERT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 0u);
    EXPECT_EQ(writer.Input(VideoFrame(video.frames[1].data, 12, 1)), 5u);
    const Bytes samples(320, 0xD5);
    ASSERT_EQ(writer.Input(AudioFrame(samples, 14, 8000, 1, 0, 8)), 0u);
    EXPECT_EQ(writer.Input(AudioFrame(samples, 22, 8000, 1, 0, 8)), 5u);
    EXPECT_EQ(writer.Input(AudioFrame(samples, 14, 16000, 1, 0, 8)), 5u);
    ASSERT_EQ(writer.Input(AudioFrame(samples, 14, 8000, 1, 0, 8)), 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("asf");
    const auto sound = Probe(path, "stream=codec_name,sample_rate", "-select_streams a");
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_EQ(sound[0].at("codec_name"), "pcm_alaw");
    EXPECT_EQ(sound[0].at("sample_rate"), "8000");
    // The picture's packets and one for each sound frame written, counted in the Data Object head.
    const uint64_t picturePackets = (video.frames[0].data.size() + 2047) / 2048;
    EXPECT_EQ(LoadU64LE(&writer.Output().file[818 - 50 + 40]), picturePackets + 2);
}

} // namespace
} // namespace Korvel::Wrapton::Testing
