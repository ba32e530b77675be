/*
 * Tests the G.729 decoder on speech frames, by comparison with ffmpeg, and on comfort noise, by
 * the level of the output. DecodeAll runs each list of frames through a decoder of its own, so
 * state carries over between frames but not between lists.
 */
#include "g729/Decoder.h"
#include "support/Ffmpeg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace Korvel::AudioCodec::G729 {
namespace {

using namespace Testing;

Pcm DecodeAll(const std::vector<Bytes>& frames)
{
    Decoder decoder;
    Pcm pcm;
    for (const Bytes& frame : frames)
        std::ranges::copy(decoder.Decode(frame), std::back_inserter(pcm));
    return pcm;
}

TEST(G729Decoder, AgreesWithFfmpegOnArbitraryParameters)
{
    std::mt19937 random(1);
    std::vector<Bytes> frames(500, Bytes(kSpeechFrameBytes));
    const std::string path = testing::TempDir() + "g729-" + std::to_string(std::random_device()());
    std::ofstream file(path, std::ios::binary);
    for (Bytes& frame : frames) {
        // The parity covers the eight delay bits, the low six of byte 2 and the top two of byte 3,
        // and is stored right after them as 0x20.
        std::ranges::generate(frame, [&] { return uint8_t(random()); });
        // A valid parity bit, and gains that stay clear of overload.
        frame[3] = uint8_t((frame[3] & ~0x20) | DelayParity(LoadU16BE(&frame[2]) >> 6 & 0xFF) << 5);
        frame[5] &= ~0x04;
        frame[9] &= ~0x20;
        file << AsText(frame);
    }
    // Closing writes out the buffered bytes before ffmpeg opens the file.
    file.close();
    const Pcm expected = DecodeSound(path, "-f g729");
    std::filesystem::remove(path);
    const Pcm actual = DecodeAll(frames);
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_GT(SignalToNoise(expected, actual), 18);
}

TEST(G729Decoder, ComfortNoiseFollowsTheSidEnergy)
{
    const auto level = [](uint8_t index) {
        std::vector<Bytes> frames(100);
        // Only the first frame carries an energy index, above the lowest bit of its second byte;
        // the 99 empty ones continue the noise. Ten index steps must give 20 dB, so 2 dB each.
        frames[0] = {0, uint8_t(index << 1)};
        return 20 * std::log10(Rms(DecodeAll(frames)));
    };
    EXPECT_NEAR(level(22) - level(12), 20, 1);
}

TEST(G729Decoder, ComfortNoiseBeforeAnySidFrameIsQuietAndStable)
{
    // No noise spectrum is known yet: the filter starts from the initial spectrum, not from a degenerate one.
    const Pcm pcm = DecodeAll(std::vector<Bytes>(200));
    const auto [low, high] = std::ranges::minmax(pcm);
    // The lower bound rules out plain silence, the peak limit below a filter that runs away.
    EXPECT_GT(Rms(pcm), 0.5);
    EXPECT_LT(std::max(-low, int(high)), 200);
}

} // namespace
} // namespace Korvel::AudioCodec::G729
