#include "g729/Decoder.h"
#include "g729/Encoder.h"
#include "support/Ffmpeg.h"

#include <gtest/gtest.h>

#include <random>

namespace Korvel::AudioCodec::G729 {
namespace {

using namespace Testing;

std::vector<Bytes> EncodeAll(const Pcm& pcm, bool discontinuous = false)
{
    Encoder encoder(discontinuous);
    std::vector<Bytes> frames;
    for (size_t at = 0; at + kFrame <= pcm.size(); at += kFrame) {
        uint8_t bytes[kSpeechFrameBytes];
        const size_t size = PackFrame(encoder.Encode(std::span<const Word16, kFrame>(&pcm[at], kFrame)), bytes);
        frames.emplace_back(bytes, bytes + size);
    }
    return frames;
}

Pcm DecodeAll(const std::vector<Bytes>& frames)
{
    Decoder decoder;
    Pcm pcm;
    for (const Bytes& frame : frames)
        std::ranges::copy(decoder.Decode(frame), std::back_inserter(pcm));
    return pcm;
}

/// The look-ahead of the analysis delays the output by half a frame.
constexpr size_t kCodecDelay = 40;

/// The correlation coefficient of `input` with `output` `delay` samples later.
double Correlation(const Pcm& input, const Pcm& output, size_t delay = kCodecDelay)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i + delay < std::min(input.size(), output.size()); ++i) {
        ab += double(input[i]) * output[i + delay];
        aa += double(input[i]) * input[i];
        bb += double(output[i + delay]) * output[i + delay];
    }
    return ab / std::sqrt(aa * bb);
}

TEST(G729Encoder, FfmpegDecodesOurSpeech)
{
    const Pcm input = SpeechLike(8000, 4);
    const std::vector<Bytes> frames = EncodeAll(input);
    Bytes stream;
    for (const Bytes& frame : frames)
        stream.insert(stream.end(), frame.begin(), frame.end());
    const Pcm theirs = DecodeSound(TempFile("speech.g729", stream), "-f g729");
    const Pcm ours = DecodeAll(frames);
    ASSERT_EQ(theirs.size(), input.size());
    // The input filter takes off the lowest harmonics and the post-filter reshapes the formants, so the output
    // resembles the input less than the two decoders resemble each other.
    EXPECT_GT(Correlation(input, theirs), 0.8);
    EXPECT_GT(Correlation(input, ours), 0.8);
    std::printf("correlation with the input %.3f, ours %.3f; ours against theirs %.1f dB\n", Correlation(input, theirs),
                Correlation(input, ours), SignalToNoise(theirs, ours));
    EXPECT_GT(SignalToNoise(theirs, ours), 25);
}

} // namespace
} // namespace Korvel::AudioCodec::G729
