#include "../StreamCapture.h"
#include "Package.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <map>

namespace Korvel::Wrapton::Testing {
namespace {

constexpr uint32_t kH264 = 2, kH265 = 12, kMpeg4 = 1, kMpeg2 = 9, kAac = 26, kMpegAudio = 31;

struct AvCase {
    const char* name;
    uint32_t packageType;
    VideoCodec video;
    uint32_t videoEncode;
    const char* videoCodecName;
    bool withAudio;
    AudioCodec audio;
    uint32_t audioEncode;
    const char* audioCodecName;
    bool backPlay;
};

// Every variant; Vindo and QX take only G.711 and the like, so they are shown with video alone.
constexpr AvCase kAvCases[] = {
    {"StdH264Aac", kPackagePs, VideoCodec::H264, kH264, "h264", true, AudioCodec::Aac, kAac, "aac", false},
    {"StdH265Mp2", kPackagePs, VideoCodec::H265, kH265, "hevc", true, AudioCodec::Mp2, kMpegAudio, "mp2", false},
    {"StdMpeg4Aac", kPackagePs, VideoCodec::Mpeg4, kMpeg4, "mpeg4", true, AudioCodec::Aac, kAac, "aac", false},
    {"StdMpeg2Mp2BackPlay", kPackagePs, VideoCodec::Mpeg2, kMpeg2, "mpeg2video", true, AudioCodec::Mp2, kMpegAudio,
     "mp2", true},
    {"TamorH265Aac", kPackageTamorPs, VideoCodec::H265, kH265, "hevc", true, AudioCodec::Aac, kAac, "aac", false},
    {"KvH264Mp2", kPackageKvPs, VideoCodec::H264, kH264, "h264", true, AudioCodec::Mp2, kMpegAudio, "mp2", false},
    {"VindoH264BackPlay", kPackageVindoPs, VideoCodec::H264, kH264, "h264", false, {}, 0, "", true},
    {"QxH264", kPackageQxPs, VideoCodec::H264, kH264, "h264", false, {}, 0, "", false},
    {"QxMpeg4", kPackageQxPs, VideoCodec::Mpeg4, kMpeg4, "mpeg4", false, {}, 0, "", false},
};

class PsStreams : public ::testing::TestWithParam<AvCase> {};

TEST_P(PsStreams, DecodeToTheSourcePicturesWithSteadyTimestamps)
{
    const AvCase& c = GetParam();
    const Clip video = VideoClip(c.video, 2);
    const Clip audio = c.withAudio ? AudioClip(c.audio, 2, 48000) : Clip{};
    const uint32_t samples = c.audio == AudioCodec::Aac ? 1024 : 1152;
    const Interleaved input =
        Interleave(video, c.videoEncode, c.withAudio ? &audio : nullptr, c.audioEncode, 48000, samples);

    StreamCapture out;
    const WTCreateParam create = out.CreateParam();
    WTHandle writer = WT_CreateHandle(c.packageType, &create);
    ASSERT_NE(writer, nullptr);
    if (c.backPlay) {
        ASSERT_EQ(WT_SetParam(writer, 0, "back_play", 1), 0u);
    }
    for (const WTFrameInfo& frame : input.frames)
        EXPECT_EQ(WT_InputFrame(writer, &frame), 0u);
    WT_DestroyHandle(writer);
    ASSERT_EQ(out.chunks.size(), input.frames.size());
    const std::string path = TempFile(std::string(c.name) + ".mpg", out.bytes);

    std::map<std::string, std::string> codecs;
    for (const ProbeRow& stream : Probe(path, "stream=codec_type,codec_name"))
        codecs[stream.at("codec_type")] = stream.at("codec_name");
    EXPECT_EQ(codecs["video"], c.videoCodecName);
    if (c.withAudio) {
        EXPECT_EQ(codecs["audio"], c.audioCodecName);
    }

    EXPECT_EQ(PictureChecksums(path), PictureChecksums(video.path));
    const auto pictures = Probe(path, "packet=pts", "-select_streams v");
    ASSERT_EQ(pictures.size(), video.frames.size());
    // Outside back-play mode the clock runs a second ahead; QX counts frames from zero.
    const int64_t firstPts = c.packageType == kPackageQxPs ? 3600 : 90000 + (c.backPlay ? 0 : 90000);
    EXPECT_EQ(std::stoll(pictures[0].at("pts")), firstPts);
    for (size_t i = 1; i < pictures.size(); ++i)
        EXPECT_EQ(std::stoll(pictures[i].at("pts")) - std::stoll(pictures[i - 1].at("pts")), 3600) << i;
    if (c.withAudio) {
        const auto sound = Probe(path, "packet=pts", "-select_streams a");
        EXPECT_EQ(sound.size(), size_t(std::count_if(input.frames.begin(), input.frames.end(),
                                                     [](const WTFrameInfo& frame) { return frame.frameType == 2; })));
        EXPECT_EQ(sound[0].at("pts"), pictures[0].at("pts"));
        const int64_t step = int64_t(samples) * 90000 / 48000;
        for (size_t i = 1; i < sound.size(); ++i)
            EXPECT_NEAR(std::stoll(sound[i].at("pts")) - std::stoll(sound[i - 1].at("pts")), step, 90) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PsStreams, ::testing::ValuesIn(kAvCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Korvel::Wrapton::Testing
