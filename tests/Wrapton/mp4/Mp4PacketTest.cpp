#include "Mp4Output.h"

#include "support/Ffmpeg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Korvel::Wrapton::Testing {
namespace {

using ::testing::ElementsAre;

constexpr uint32_t kFrameMs = 1000 / kClipFrameRate;

struct Feed {
    const Clip* video = nullptr;
    const Clip* audio = nullptr;
    VideoCodec videoCodec = VideoCodec::H264;
    AudioCodec audioCodec = AudioCodec::Aac;
    uint32_t sampleRate = 44100;
    uint32_t channels = 1;
    bool timestamps = true;
    uint32_t audioTracks = 1;
};

/// Writes the clips interleaved by time, audio frames 1024 samples long.
void WriteFeed(Mp4Writer& writer, const Feed& feed)
{
    const uint32_t videoType = EncodeTypeOf(feed.videoCodec);
    size_t audioAt = 0;
    for (size_t i = 0; i < feed.video->frames.size(); ++i) {
        const ClipFrame& picture = feed.video->frames[i];
        const uint32_t time = uint32_t(i) * kFrameMs;
        WTFrameInfo frame = VideoFrame(picture.data, videoType, SubTypeOf(feed.videoCodec, picture.data, picture.key),
                                       feed.timestamps ? time + 1 : 0);
        ASSERT_EQ(writer.Input(frame), 0u);
        for (; feed.audio && audioAt < feed.audio->frames.size(); ++audioAt) {
            const uint32_t audioTime = uint32_t(audioAt * 1024 * 1000 / feed.sampleRate);
            const bool lastPicture = i + 1 == feed.video->frames.size();
            if (audioTime > time + kFrameMs && !lastPicture)
                break;
            for (uint32_t track = 0; track < feed.audioTracks; ++track) {
                WTFrameInfo sound = AudioFrame(feed.audio->frames[audioAt].data, EncodeTypeOf(feed.audioCodec),
                                               feed.sampleRate, feed.channels, feed.timestamps ? audioTime + 1 : 0);
                sound.audioTracks = uint8_t(feed.audioTracks);
                sound.audioTrackIndex = uint8_t(track);
                ASSERT_EQ(writer.Input(sound), 0u);
            }
        }
    }
    ASSERT_EQ(writer.Finish(), 0u);
}

std::string StreamField(const std::string& path, const std::string& select, const std::string& field)
{
    const auto rows = Probe(path, "stream=" + field, "-count_frames -select_streams " + select);
    return rows.empty() ? "" : rows[0].at(field);
}

struct FamilyCase {
    uint32_t packageType;
    VideoCodec codec;
    const char* extension;
};

class Mp4Family : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(Mp4Family, DecodesThePicturesOfTheSourceAndItsSound)
{
    const FamilyCase& param = GetParam();
    const Clip video = VideoClip(param.codec, 1.2);
    const Clip audio = AudioClip(AudioCodec::Aac, 1.2, 44100, 2);
    Mp4Writer writer(param.packageType);
    WriteFeed(writer, {.video = &video, .audio = &audio, .videoCodec = param.codec, .channels = 2});
    const std::string path = writer.Save(param.extension);

    EXPECT_EQ(StreamField(path, "v", "codec_name"), param.codec == VideoCodec::H264 ? "h264" : "hevc");
    EXPECT_EQ(StreamField(path, "v", "nb_read_frames"), std::to_string(video.frames.size()));
    EXPECT_EQ(StreamField(path, "a", "codec_name"), "aac");
    EXPECT_EQ(StreamField(path, "a", "channels"), "2");
    EXPECT_EQ(StreamField(path, "a", "nb_read_frames"), std::to_string(audio.frames.size()));
    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    EXPECT_FALSE(DecodeSound(path).empty());
}

INSTANTIATE_TEST_SUITE_P(PackageTypes, Mp4Family,
                         ::testing::Values(FamilyCase{kPackageMp4, VideoCodec::H264, "mp4"},
                                           FamilyCase{kPackageMov, VideoCodec::H264, "mov"},
                                           FamilyCase{kPackageMp4NoSeek, VideoCodec::H264, "mp4"},
                                           FamilyCase{kPackageMp464, VideoCodec::H264, "mp4"},
                                           FamilyCase{kPackageMov64, VideoCodec::H264, "mov"},
                                           FamilyCase{kPackageMp4, VideoCodec::H265, "mp4"},
                                           FamilyCase{kPackageMov, VideoCodec::H265, "mov"},
                                           FamilyCase{kPackageMp4NoSeek, VideoCodec::H265, "mp4"},
                                           FamilyCase{kPackageMp464, VideoCodec::H265, "mp4"},
                                           FamilyCase{kPackageMov64, VideoCodec::H265, "mov"}));

} // namespace
} // namespace Korvel::Wrapton::Testing
