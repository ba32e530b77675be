#include "../mp4/Mp4Output.h"

#include "support/Ffmpeg.h"
#include "support/Gstreamer.h"
#include "support/Input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

struct Tag {
    uint8_t type = 0;
    uint64_t timestamp = 0;
    Bytes body;
};

/// Every tag of an FLV file, each checked against the previous-tag size behind it.
std::vector<Tag> TagsOf(ByteView file)
{
    std::vector<Tag> tags;
    EXPECT_EQ(std::memcmp(file.data(), "FLV\x01", 4), 0);
    for (size_t at = 13; at + 11 <= file.size();) {
        Tag tag;
        tag.type = file[at];
        const uint32_t length = LoadU24BE(&file[at + 1]);
        tag.timestamp = LoadU24BE(&file[at + 4]) | uint64_t(file[at + 7]) << 24;
        tag.body.assign(file.begin() + ptrdiff_t(at + 11), file.begin() + ptrdiff_t(at + 11 + length));
        EXPECT_EQ(LoadU32BE(&file[at + 11 + length]), length + 11);
        tags.push_back(std::move(tag));
        at += 11 + length + 4;
    }
    return tags;
}

/// The pictures of the video tags as an Annex-B stream, for codecs that the judge does not take in FLV.
Bytes AnnexBOf(const std::vector<Tag>& tags)
{
    Bytes out;
    for (const Tag& tag : tags) {
        if (tag.type != 9 || tag.body.size() < 5 || tag.body[1] != 1)
            continue;
        for (size_t at = 5; at + 4 <= tag.body.size();) {
            const uint32_t length = LoadU32BE(&tag.body[at]);
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), tag.body.begin() + ptrdiff_t(at + 4), tag.body.begin() + ptrdiff_t(at + 4 + length));
            at += 4 + length;
        }
    }
    return out;
}

struct FlvCase {
    uint32_t packageType;
    VideoCodec codec;
};

class FlvOutput : public ::testing::TestWithParam<FlvCase> {};

TEST_P(FlvOutput, DecodesToTheSourcePicturesWithEveryAacFrame)
{
    const FlvCase& param = GetParam();
    // 3-byte start codes, which a 4-byte-only scan would lose.
    const Clip video = VideoClip(param.codec, 1.2);
    const Clip audio = AudioClip(AudioCodec::Aac, 1.2, 44100, 2);
    Mp4Writer writer(param.packageType);
    // Predicted pictures before the first key frame are dropped.
    ASSERT_EQ(writer.Input(VideoFrame(video.frames[1].data, EncodeTypeOf(param.codec), 1)), 0u);
    size_t audioAt = 0;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        const ClipFrame& picture = video.frames[i];
        ASSERT_EQ(writer.Input(VideoFrame(picture.data, EncodeTypeOf(param.codec),
                                          SubTypeOf(param.codec, picture.data, picture.key))),
                  0u);
        for (int n = 0; n < 2 && audioAt + 1 < audio.frames.size(); ++n, audioAt += 2) {
            Bytes pair = audio.frames[audioAt].data;
            pair.insert(pair.end(), audio.frames[audioAt + 1].data.begin(), audio.frames[audioAt + 1].data.end());
            ASSERT_EQ(writer.Input(AudioFrame(pair, 26, 44100, 2)), 0u);
        }
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const Bytes& file = writer.Output().file;
    const bool stream = param.packageType == kPackageFlvStream;
    EXPECT_EQ(file[4], 0x05);

    const auto tags = TagsOf(file);
    size_t pictures = 0, sounds = 0;
    for (const Tag& tag : tags) {
        pictures += tag.type == 9 && tag.body[1] == 1;
        sounds += tag.type == 8 && tag.body[1] == 1;
    }
    EXPECT_EQ(pictures, video.frames.size());
    EXPECT_EQ(sounds, audioAt);
    EXPECT_EQ(tags.back().type == 9 && tags.back().body[1] == 2, !stream); // end of sequence

    if (param.codec == VideoCodec::H265) {
        EXPECT_EQ(PictureChecksums(TempFile("out.hevc", AnnexBOf(tags))), PictureChecksums(video.path));
        return;
    }
    // The stream form is read from a pipe.
    const std::string path = writer.Save("flv");
    const auto streams = Probe(path, "stream=codec_name,nb_read_frames,channels,sample_rate", "-count_frames");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(video.frames.size()));
    EXPECT_EQ(streams[1].at("codec_name"), "aac");
    EXPECT_EQ(streams[1].at("channels"), "2");
    EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(audioAt));
    if (!stream) {
        EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    } else {
        // The same pictures come from a pipe, which cannot seek back to the header.
        const Bytes piped = OutputOf("ffmpeg -v error -threads 1 -f flv -i pipe:0 -map 0:v:0 -vf setpts=N/TB "
                                     "-vsync passthrough -f framemd5 -",
                                     file);
        std::vector<std::string> sums;
        const std::string report(piped.begin(), piped.end());
        for (size_t at = 0; at < report.size();) {
            const size_t end = std::min(report.find('\n', at), report.size());
            const std::string line = report.substr(at, end - at);
            if (!line.starts_with('#'))
                sums.push_back(line.substr(line.rfind(' ') + 1));
            at = end + 1;
        }
        EXPECT_EQ(sums, PictureChecksums(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, FlvOutput,
                         ::testing::Values(FlvCase{kPackageFlvFile, VideoCodec::H264},
                                           FlvCase{kPackageFlvStream, VideoCodec::H264},
                                           FlvCase{kPackageFlvFile, VideoCodec::H265}));

/// Each picture's presentation time from ffmpeg's reading of an FLV.
std::vector<long> PresentationTimesOf(const std::string& path)
{
    std::vector<long> times;
    for (const auto& packet : Probe(path, "packet=pts", "-select_streams v"))
        times.push_back(std::stol(packet.at("pts")));
    return times;
}

// Pictures arrive in decoding order, stamped with the times at which they are shown, as from a transport stream.
// The tags' times are decoding times; the composition times must bring back every picture's own time.
class FlvTiming : public ::testing::TestWithParam<Arrival> {};

// Whichever comes first, the first sound keeps its place against the first picture, and none of it is lost.
TEST_P(FlvTiming, FirstSoundKeepsItsPlaceAgainstThePictures)
{
    const Arrival& arrival = GetParam();
    Mp4Writer writer(arrival.packageType);
    const Arrived fed = FeedArrival(writer, arrival);
    ASSERT_EQ(fed.result, 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const std::string path = writer.Save("flv");
    const double lead = (double(arrival.pictureStart) - arrival.soundStart) / 1000;

    const auto streams = Probe(path, "stream=codec_name,nb_read_frames", "-count_frames");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(fed.sounds));
    EXPECT_NEAR(SoundLead(path), lead, 0.002);
    const GstReading gst = GstDecode(path, "flvdemux", false, true);
    EXPECT_EQ(gst.pictures, PictureChecksums(fed.video.path));
    ASSERT_TRUE(gst.firstPicture && gst.firstSound);
    EXPECT_NEAR(*gst.firstPicture - *gst.firstSound, lead, 0.002);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, FlvTiming,
    ::testing::Values(Arrival{"FileSoundFirst", kPackageFlvFile, 1200, 1000, 0},
                      Arrival{"StreamSoundFirst", kPackageFlvStream, 1200, 1000, 0},
                      // Sound bundled in long packets arrives after the picture that it leads.
                      Arrival{"FileSoundLeadsButArrivesLate", kPackageFlvFile, 1023, 1000, 300},
                      Arrival{"StreamSoundAfterThePictures", kPackageFlvStream, 1000, 1200, 0},
                      // Sound that starts after the first picture but is sent before it, as a transport stream's
                      // short sound packets are completed before the long picture packet.
                      Arrival{"FileSoundFollowsButArrivesFirst", kPackageFlvFile, 1000, 1076, -120},
                      Arrival{"StreamSoundFollowsButArrivesFirst", kPackageFlvStream, 1000, 1076, -120}),
    [](const ::testing::TestParamInfo<Arrival>& info) { return std::string(info.param.name); });

TEST(FlvPacket, ShowsBPicturesAtTheirPresentationTimes)
{
    const ReorderedClip clip = MakeReorderedClip(VideoCodec::H264, "-bf 3 -g 50");
    const Clip& video = clip.video;
    ASSERT_EQ(clip.times.size(), video.frames.size());

    Mp4Writer file(kPackageFlvFile), live(kPackageFlvStream), unstamped(kPackageFlvFile);
    size_t bPictures = 0;
    for (size_t i = 0; i < video.frames.size(); ++i) {
        const ClipFrame& picture = video.frames[i];
        const uint32_t subType = SubTypeOf(VideoCodec::H264, picture.data, picture.key);
        bPictures += subType == 2;
        for (Mp4Writer* writer : {&file, &live})
            ASSERT_EQ(writer->Input(VideoFrame(picture.data, 2, subType, clip.times[i], 25)), 0u);
        ASSERT_EQ(unstamped.Input(VideoFrame(picture.data, 2, subType, 0, 25)), 0u);
    }
    ASSERT_GT(bPictures, 20u);
    for (Mp4Writer* writer : {&file, &live, &unstamped})
        ASSERT_EQ(writer->Finish(), 0u);

    const std::string path = file.Save("flv");
    const std::vector<long> times = PresentationTimesOf(path);
    ASSERT_EQ(times.size(), video.frames.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[0], long(clip.times[i]) - long(clip.times[0])) << i;
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(clip.source));

    // A stream cannot go back: its first pictures keep the composition time they were sent with; the rest match.
    const std::string livePath = live.Save("flv");
    const std::vector<long> liveTimes = PresentationTimesOf(livePath);
    ASSERT_EQ(liveTimes.size(), video.frames.size());
    for (size_t i = 8; i < liveTimes.size(); ++i)
        EXPECT_EQ(liveTimes[i], times[i]) << i;
    EXPECT_EQ(PictureChecksums(livePath), PictureChecksums(clip.source));

    // Without timestamps nothing tells when a picture is shown: every composition time stays 0.
    for (const Tag& tag : TagsOf(unstamped.Output().file)) {
        if (tag.type == 9 && tag.body[1] == 1) {
            EXPECT_EQ(LoadU24BE(&tag.body[2]), 0u);
        }
    }
}

// The first picture of a stream with B pictures is shown only after the pictures it waits for are decoded. The
// sound keeps its place against the time at which the picture is shown, whether it leads by less than that delay
// (and must move back with it, as tag times cannot fall below 0) or by more.
TEST(FlvPacket, SoundKeepsItsPlaceAgainstReorderedPictures)
{
    const ReorderedClip clip = MakeReorderedClip(VideoCodec::H264, "-bf 3 -g 50");
    const Clip& video = clip.video;
    const Clip audio = AudioClip(AudioCodec::Aac, 4, 44100, 2);
    for (const uint32_t leadMs : {20u, 300u}) {
        SCOPED_TRACE(leadMs);
        Mp4Writer writer(kPackageFlvFile);
        const uint32_t soundStart = clip.times[0] - leadMs;
        size_t sounds = 0;
        for (size_t i = 0; i < video.frames.size(); ++i) {
            for (; sounds < audio.frames.size(); ++sounds) {
                const uint32_t soundTime = soundStart + uint32_t(sounds * 1024 * 1000 / 44100);
                if (soundTime > clip.times[0] + i * 40)
                    break;
                ASSERT_EQ(writer.Input(AudioFrame(audio.frames[sounds].data, 26, 44100, 2, soundTime)), 0u);
            }
            const ClipFrame& picture = video.frames[i];
            const uint32_t subType = SubTypeOf(VideoCodec::H264, picture.data, picture.key);
            ASSERT_EQ(writer.Input(VideoFrame(picture.data, 2, subType, clip.times[i], 25)), 0u);
        }
        ASSERT_EQ(writer.Finish(), 0u);
        const std::string path = writer.Save("flv");

        const auto streams = Probe(path, "stream=nb_read_frames", "-count_frames");
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[1].at("nb_read_frames"), std::to_string(sounds));
        EXPECT_NEAR(SoundLead(path), leadMs / 1000.0, 0.002);
        const GstReading gst = GstDecode(path, "flvdemux", false, true);
        EXPECT_EQ(gst.pictures, PictureChecksums(clip.source));
        ASSERT_TRUE(gst.firstPicture && gst.firstSound);
        EXPECT_NEAR(*gst.firstPicture - *gst.firstSound, leadMs / 1000.0, 0.002);
    }
}

// A tag's body length has 24 bits: a larger picture is refused, and the tags around it stay readable.
TEST(FlvPacket, RefusesAFrameLargerThanATagCanHold)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.4);
    Mp4Writer writer(kPackageFlvFile);
    ASSERT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 0u);
    Bytes huge = {0, 0, 0, 1, 0x41};
    huge.resize(0x1000000, 0x55);
    EXPECT_EQ(writer.Input(VideoFrame(huge, 2, 1)), 4u);
    const Bytes sound(0x1000000, 0xD5);
    EXPECT_EQ(writer.Input(AudioFrame(sound, 14, 8000, 1, 0, 8)), 4u);
    for (size_t i = 1; i < video.frames.size(); ++i)
        ASSERT_EQ(writer.Input(VideoFrame(video.frames[i].data, 2, video.frames[i].key ? 0 : 1)), 0u);
    ASSERT_EQ(writer.Finish(), 0u);

    const auto tags = TagsOf(writer.Output().file);
    size_t pictures = 0;
    for (const Tag& tag : tags)
        pictures += tag.type == 9 && tag.body[1] == 1;
    EXPECT_EQ(pictures, video.frames.size());
    EXPECT_EQ(PictureChecksums(writer.Save("flv")), PictureChecksums(video.path));
}

TEST(FlvPacket, TimeRisesAcrossARateChangeAndPastTwentyFourBits)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.4);
    Mp4Writer writer(kPackageFlvFile);
    // Three frames at 25 a second, then one a second, which is taken at once and passes 2^24 ms.
    const uint32_t fast = 3, slow = 17000;
    for (uint32_t i = 0; i < fast + slow; ++i) {
        const ClipFrame& picture = video.frames[i % video.frames.size()];
        ASSERT_EQ(writer.Input(VideoFrame(picture.data, 2, picture.key ? 0 : 1, 0, i < fast ? 25 : 1)), 0u);
    }
    ASSERT_EQ(writer.Finish(), 0u);
    const auto tags = TagsOf(writer.Output().file);
    std::vector<uint64_t> times;
    for (const Tag& tag : tags)
        if (tag.type == 9 && tag.body[1] == 1)
            times.push_back(tag.timestamp);
    ASSERT_EQ(times.size(), fast + slow);
    for (size_t i = 1; i < times.size(); ++i)
        ASSERT_GT(times[i], times[i - 1]) << i;
    EXPECT_EQ(times[fast], 120u);
    EXPECT_EQ(times.back(), 120 + (slow - 1) * 1000ull);
    ASSERT_GT(times.back(), 1ull << 24);

    const std::string path = writer.Save("flv");
    const auto packets = Probe(path, "packet=pts", "-select_streams v");
    ASSERT_EQ(packets.size(), times.size());
    EXPECT_EQ(packets.back().at("pts"), std::to_string(times.back()));
    // The metadata rewritten at the tail holds the final duration and size.
    const auto format = Probe(path, "format_tags=duration,filesize:format=duration");
    ASSERT_FALSE(format.empty());
    EXPECT_NEAR(std::stod(format[0].at("duration")), double(times.back() + 1000) / 1000, 0.05);
}

TEST(FlvPacket, TimesG711ByItsLengthAndRefusesOtherPcmRates)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.2);
    Mp4Writer writer(kPackageFlvFile);
    const Bytes samples(320, 0xD5);
    EXPECT_EQ(writer.Input(AudioFrame(samples, 14, 8000, 1, 0, 8)), 0u); // before the first picture: kept
    ASSERT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 0u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(writer.Input(AudioFrame(samples, 14, 8000, 1, 0, 8)), 0u);
    EXPECT_EQ(writer.Input(AudioFrame(samples, 16, 8000, 1, 0, 16)), 5u);
    EXPECT_EQ(writer.Input(VideoFrame(video.frames[1].data, 12, 1)), 0u); // another codec: dropped
    ASSERT_EQ(writer.Finish(), 0u);
    std::vector<uint64_t> times;
    size_t pictures = 0;
    for (const Tag& tag : TagsOf(writer.Output().file)) {
        if (tag.type == 8) {
            EXPECT_EQ(tag.body[0], 0x70);
            times.push_back(tag.timestamp);
        }
        pictures += tag.type == 9 && tag.body[1] == 1;
    }
    EXPECT_THAT(times, ::testing::ElementsAre(0, 40, 80, 120));
    EXPECT_EQ(pictures, 1u);
}

TEST(FlvPacket, WithoutAKeyFrameWritesNothingAndKeepsNoBackup)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.2);
    Mp4Writer writer(kPackageFlvFile);
    ASSERT_EQ(writer.Input(VideoFrame(video.frames[1].data, 2, 1)), 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    EXPECT_TRUE(writer.Output().file.empty());
    WTBackupInfo backup{};
    backup.size = sizeof backup;
    ASSERT_EQ(WT_GetBackup(writer.Handle(), &backup), 0u);
    EXPECT_EQ(backup.length, 0u);
}

// A file's first pictures wait before anything is written, but the head that the file will begin with is the
// backup from the first key picture on; the tail refreshes it with the final values.
TEST(FlvPacket, KeepsTheHeadAsBackupFromTheFirstKeyPicture)
{
    const Clip video = VideoClip(VideoCodec::H264, 0.4);
    Mp4Writer writer(kPackageFlvFile);
    ASSERT_EQ(writer.Input(VideoFrame(video.frames[0].data, 2, 0)), 0u);
    EXPECT_TRUE(writer.Output().file.empty());
    WTBackupInfo backup{};
    backup.size = sizeof backup;
    ASSERT_EQ(WT_GetBackup(writer.Handle(), &backup), 0u);
    ASSERT_GT(uint32_t(backup.length), 13u);
    const uint8_t* const head = backup.data; // the record is packed: its fields are read by value
    ASSERT_NE(head, nullptr);
    const Bytes early(head, head + backup.length);
    EXPECT_EQ(early[4], 0x01);

    for (size_t i = 1; i < video.frames.size(); ++i)
        ASSERT_EQ(writer.Input(VideoFrame(video.frames[i].data, 2, 1)), 0u);
    ASSERT_EQ(writer.Finish(), 0u);
    const Bytes& file = writer.Output().file;
    ASSERT_EQ(WT_GetBackup(writer.Handle(), &backup), 0u);
    ASSERT_EQ(size_t(backup.length), early.size());
    const uint8_t* const tail = backup.data;
    EXPECT_TRUE(std::equal(tail, tail + backup.length, file.begin()));
    const std::vector<Tag> heads = TagsOf(early);
    const std::vector<Tag> tags = TagsOf(file);
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].type, 18);
    EXPECT_EQ(heads[1].body, tags[1].body); // the decoder configuration
}

} // namespace
} // namespace Korvel::Wrapton::Testing
