#include "mp3/EncoderLibrary.h"
#include "support/Ffmpeg.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Korvel::AudioCodec::Mp3 {
namespace {

using namespace Testing;

struct Encoded {
    Bytes stream;
    std::vector<uint32_t> pieces;
};

Encoded EncodePcm(const Pcm& pcm, uint32_t rate, uint32_t bitRate, uint32_t channels, uint32_t controlMode = 0,
                  size_t piece = 4096)
{
    Mp3EncHandle* handle = nullptr;
    EXPECT_EQ(MP3_ENC_Create(&handle), 0);
    MP3_ENC_Param param{rate, bitRate, channels, controlMode};
    EXPECT_EQ(MP3_ENC_Config(handle, &param), 0);
    Bytes bytes = ToBytes(pcm);
    Encoded encoded;
    Bytes out(piece * 2 + 8192);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const int32_t count = int32_t(std::min(piece, bytes.size() - at));
        AudioInBuf in{bytes.data() + at, int32_t(rate), count, 16, int32_t(2 * channels), int32_t(channels)};
        uint32_t length = 0;
        EXPECT_EQ(MP3_ENC_Encode(handle, &in, out.data(), &length), 0);
        encoded.stream.insert(encoded.stream.end(), out.begin(), out.begin() + length);
        encoded.pieces.push_back(length);
    }
    MP3_ENC_Destroy(handle);
    return encoded;
}

struct ToneCase {
    uint32_t rate;
    uint32_t bitRate;
    uint32_t channels;
};

class ComesBackFromFfmpeg : public testing::TestWithParam<ToneCase> {};

TEST_P(ComesBackFromFfmpeg, AtItsPitchAndLevel)
{
    const ToneCase& c = GetParam();
    const double frequency = c.rate / 16.0 + 50;
    const Pcm pcm = Tone(frequency, int(c.rate), 2, int(c.channels), 8000);
    const std::string path = TempFile("tone.mp3", EncodePcm(pcm, c.rate, c.bitRate, c.channels).stream);
    const auto streams = Probe(path, "stream=sample_rate,bit_rate,channels");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(streams[0].at("bit_rate"), std::to_string(c.bitRate));
    const Pcm decoded = DecodeSound(path);
    ASSERT_GT(decoded.size(), pcm.size() / 2);
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
        const Pcm channel = Channel(decoded, int(c.channels), int(ch));
        EXPECT_NEAR(Pitch(channel, int(c.rate)), frequency, frequency * 0.005);
        EXPECT_NEAR(20 * std::log10(Rms(channel) / Rms(Channel(pcm, int(c.channels), int(ch)))), 0, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Mp3, ComesBackFromFfmpeg,
                         testing::Values(ToneCase{44100, 128000, 2}, ToneCase{48000, 64000, 1},
                                         ToneCase{32000, 320000, 2}, ToneCase{22050, 64000, 2},
                                         ToneCase{24000, 32000, 1}, ToneCase{16000, 24000, 1},
                                         ToneCase{11025, 16000, 2}, ToneCase{12000, 8000, 1}, ToneCase{8000, 8000, 1}));

} // namespace
} // namespace Korvel::AudioCodec::Mp3
