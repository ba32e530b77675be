// Sound through whole conversions, judged by ffmpeg: every sample or coded frame of the source that the target can
// carry arrives, unchanged where it passes as it is.
#include "TableConvert.h"
#include "support/Ffmpeg.h"
#include "support/Files.h"

#include <gtest/gtest.h>

namespace Korvel::Testing {
namespace {

/// The format tag of a WAV file's format chunk, which ffmpeg writes right after the RIFF header.
uint16_t FormatTag(const Bytes& wav)
{
    return wav.size() < 22 ? 0 : uint16_t(wav[20] | wav[21] << 8);
}

// ffmpeg writes the extensible format, whose sub-format names the samples, for more than 48 kHz or two channels.
TEST(Sound, ExtensibleWavOf16BitSamplesConvertsToTheSameSamples)
{
    struct Case {
        int rate;
        int channels;
    };
    for (const Case c : {Case{88200, 1}, Case{96000, 2}, Case{48000, 6}}) {
        const std::string source =
            MakeMedia("wav", ToneInput(0.5, c.rate) + "-ac " + std::to_string(c.channels) + " -c:a pcm_s16le -f wav");
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        ASSERT_EQ(FormatTag(ReadFile(source)), 0xFFFE);
        const std::variant<Bytes, std::string> converted = ConvertFile(source, RX_TYPE_WAV);
        ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
        const std::string output = TempFile("extensible.wav", std::get<Bytes>(converted));
        const std::vector<ProbeRow> streams = Probe(output, "stream=sample_rate,channels");
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].at("sample_rate"), std::to_string(c.rate));
        EXPECT_EQ(streams[0].at("channels"), std::to_string(c.channels));
        EXPECT_EQ(DecodeSound(output), DecodeSound(source));
    }
}

// Six channels of 16-bit samples make blocks of 12 bytes, which 4096-byte frames would cut through.
TEST(Sound, SixChannelWavIsReencodedWhole)
{
    const std::string source = MakeMedia("wav", ToneInput(0.5, 48000) + "-ac 6 -c:a pcm_s16le -f wav");
    const std::variant<Bytes, std::string> converted = ConvertFile(source, RX_TYPE_AAC);
    ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
    const std::string output = TempFile("six.aac", std::get<Bytes>(converted));
    const std::vector<ProbeRow> streams = Probe(output, "stream=channels");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("channels"), "6");
    EXPECT_GE(DecodeSound(output, "", "-ac 1").size(), DecodeSound(source, "", "-ac 1").size());
}

/// The checksum of each sound packet, in order, as ffprobe reads the file.
std::vector<std::string> SoundPackets(const std::string& path)
{
    std::vector<std::string> hashes;
    for (const ProbeRow& row : Probe(path, "packet=data_hash", "-select_streams a -show_data_hash md5"))
        hashes.push_back(row.at("data_hash"));
    return hashes;
}

// A program stream cuts its sound into packs of a size, so most layer II frames begin in one input and end in the
// next, and each input begins inside a frame.
TEST(Sound, LayerTwoCutIntoPacksReachesMp4FrameByFrame)
{
    const std::string vob = MakeMedia("vob", PatternInput(1, "320x240") + ToneInput(1, 44100) +
                                                 "-ac 1 -c:v libx264 -bf 0 -g 25 -c:a mp2 -f vob");
    const std::string source = TempFile("mapped.ps", WithStreamMap(ReadFile(vob)));
    const std::vector<std::string> frames = SoundPackets(vob);
    ASSERT_GE(frames.size(), 38u);
    const std::variant<Bytes, std::string> converted = ConvertFile(source, RX_TYPE_MP4);
    ASSERT_TRUE(std::holds_alternative<Bytes>(converted)) << std::get<std::string>(converted);
    const std::vector<std::string> got = SoundPackets(TempFile("packs.mp4", std::get<Bytes>(converted)));
    // The file begins with the first picture, which ffmpeg puts after the first pack of sound: the frame wholly in
    // that pack and the one that begins there are the only ones missing.
    ASSERT_GE(got.size(), frames.size() - 2);
    EXPECT_EQ(got, std::vector<std::string>(frames.end() - ptrdiff_t(got.size()), frames.end()));
}

} // namespace
} // namespace Korvel::Testing
