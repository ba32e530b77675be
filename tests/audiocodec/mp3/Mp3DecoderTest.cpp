#include "mp3/DecoderLibrary.h"
#include "mp3/StreamDecoder.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec::Mp3 {
namespace {

using namespace Testing;

/// Tones, noise and clicks (for short blocks), different in the two channels.
std::string MusicInput(int rate, int channels, double seconds = 2)
{
    const std::string left = "0.3*sin(2*PI*440*t)+0.15*sin(2*PI*3100*t)+0.05*random(0)+0.6*lt(mod(t\\,0.37)\\,0.002)";
    const std::string right = "0.3*sin(2*PI*660*t)+0.1*sin(2*PI*1800*t+sin(2*PI*3*t))+0.4*lt(mod(t\\,0.29)\\,0.003)";
    return "-f lavfi -i \"aevalsrc=" + left + (channels == 2 ? "|" + right : "") + ":s=" + std::to_string(rate) +
           ":d=" + std::to_string(seconds) + "\" ";
}

Pcm DecodeWhole(ByteView stream, PcmOutput* format = nullptr, size_t piece = SIZE_MAX)
{
    StreamDecoder decoder;
    Bytes out(stream.size() * 64 + 8 * kLargestFramePcmBytes);
    PcmOutput pcm{out.data()};
    for (size_t at = 0; at < stream.size(); at += piece) {
        const ByteView part = Slice(stream, at, piece);
        const Bytes copy(part.begin(), part.end()); // its own allocation, for the sanitizer
        EXPECT_EQ(decoder.Decode(copy, pcm), copy.size());
    }
    if (format)
        *format = pcm;
    out.resize(size_t(pcm.datalen));
    return ToPcm(out);
}

struct FfmpegCase {
    int rate;
    int channels;
    std::string options;
    /// ffmpeg ends band 17 of the 24 kHz table at line 330, where the standard has 332, so there it differs
    /// from us in the bands of streams that scale them.
    int largestDifference = 8;
};

class AgreesWithFfmpeg : public testing::TestWithParam<FfmpegCase> {};

TEST_P(AgreesWithFfmpeg, OnTheSamePcm)
{
    const FfmpegCase& c = GetParam();
    const std::string path =
        MakeMedia("mp3", MusicInput(c.rate, c.channels) + "-c:a libmp3lame -write_xing 0 " + c.options);
    const Pcm expected = DecodeSound(path);
    PcmOutput format;
    const Pcm actual = DecodeWhole(ReadFile(path), &format);
    EXPECT_EQ(format.frequency, c.rate);
    EXPECT_EQ(format.channels, c.channels);
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_GT(SignalToNoise(expected, actual), 60);
    EXPECT_LE(LargestDifference(expected, actual), c.largestDifference);
}

INSTANTIATE_TEST_SUITE_P(Mp3, AgreesWithFfmpeg,
                         testing::Values(FfmpegCase{44100, 2, "-b:a 128k -joint_stereo 1"},
                                         FfmpegCase{44100, 2, "-b:a 192k -joint_stereo 0"},
                                         FfmpegCase{48000, 1, "-q:a 2"},
                                         FfmpegCase{32000, 2, "-b:a 64k -write_id3v1 1"},
                                         FfmpegCase{22050, 2, "-b:a 64k"}, FfmpegCase{24000, 1, "-b:a 48k", 100},
                                         FfmpegCase{16000, 2, "-q:a 5"}, FfmpegCase{11025, 1, "-b:a 24k"},
                                         FfmpegCase{12000, 2, "-b:a 32k"}, FfmpegCase{8000, 1, "-b:a 8k"}));

} // namespace
} // namespace Korvel::AudioCodec::Mp3
