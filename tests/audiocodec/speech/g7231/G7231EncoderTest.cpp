/*
 * Judges the encoder by what other code makes of its output. Its streams must decode with ffmpeg
 * above a floor of signal to noise, match ffmpeg's own encoder byte for byte at 6.3 kbit/s, and
 * stay valid for extreme signals. Most streams are also run through our decoder, which must agree
 * with ffmpeg's exactly. The last test interleaves two encoders to show that neither one's state
 * leaks into the other.
 */
#include "Streams.h"
#include "g7231/Encoder.h"

#include <gtest/gtest.h>

#include <random>

namespace Korvel::AudioCodec::G7231 {
namespace {

using namespace Testing;
using namespace Korvel::Testing;

/// The coder looks one subframe ahead.
constexpr size_t kDelay = kSubframe;

// Moves the input to where the decoded signal lies. Without the leading zeros the two would be a
// subframe apart, and the measured noise would be mostly misalignment.
Pcm Delayed(const Pcm& input)
{
    Pcm out(kDelay, 0);
    out.insert(out.end(), input.begin(), input.end());
    return out;
}

TEST(G7231Encoder, BothRatesSurviveFfmpegsDecoder)
{
    const Pcm spoken = Spoken();
    const Pcm synthetic = SpeechLike(8000, 3);
    struct Case {
        const Pcm* input;
        Rate rate;
        double snr;
    } cases[] = {
        {&spoken, Rate::High, 9}, {&spoken, Rate::Low, 8}, {&synthetic, Rate::High, 11}, {&synthetic, Rate::Low, 10}};
    // The floors apply to ffmpeg's output, so an error shared by our encoder and decoder cannot
    // hide. The lower rate is allowed 1 dB less for the same input.
    for (const Case& c : cases) {
        const Bytes stream = Encode(*c.input, c.rate);
        ASSERT_EQ(stream.size(), c.input->size() / kFrame * (c.rate == Rate::High ? kHighRateBytes : kLowRateBytes));
        const Pcm theirs = FfmpegDecode(stream);
        EXPECT_GT(SignalToNoise(Delayed(*c.input), theirs), c.snr) << int(c.rate);
        EXPECT_EQ(IdenticalShare(Decode(stream), theirs), 1);
    }
}

TEST(G7231Encoder, CodesTheFramesOfFfmpegsEncoder)
{
    // Speech at normal level, overloaded speech that saturates the filters, a loud tone that keeps the pitch gain
    // taming at work, and full-scale noise and square waves.
    Pcm loud = SpeechLike(8000, 3);
    // The product is formed in int and then clipped to 16 bits, so the peaks flatten instead of
    // wrapping to the opposite sign.
    for (int16_t& sample : loud)
        sample = saturate(4 * sample);
    Pcm square(8000), noise(8000);
    // The sign flips every 20 samples, which makes a 200 Hz square wave at 8000 Hz.
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i / 20 % 2 ? 32767 : -32768;
    // The standard fixes the output of mt19937 for a given seed, so the noise is the same on every
    // platform.
    std::mt19937 random(5);
    for (int16_t& sample : noise)
        sample = int16_t(random());
    const struct {
        const char* name;
        Pcm input;
    } cases[] = {{"spoken", Spoken()}, {"speech-like", SpeechLike(8000, 3)},
                 {"overloaded", loud}, {"tone", Tone(1000, 8000, 2, 1, 30000)},
                 {"noise", noise},     {"square", square}};
    for (const auto& c : cases) {
        const std::optional<Bytes> theirs = FfmpegEncode(c.input);
        if (!theirs)
            GTEST_SKIP() << "ffmpeg has no G.723.1 encoder";
        const Bytes ours = Encode(c.input, Rate::High);
        // This must stop the test on a mismatch, because the loop below reads both streams by the
        // length of ours.
        ASSERT_EQ(ours.size(), theirs->size()) << c.name;
        size_t differing = 0;
        // Starts above any frame index, so the minimum ends at the first differing frame.
        size_t first = ours.size();
        for (size_t at = 0; at < ours.size(); at += kHighRateBytes)
            if (!std::equal(ours.begin() + ptrdiff_t(at), ours.begin() + ptrdiff_t(at + kHighRateBytes),
                            theirs->begin() + ptrdiff_t(at))) {
                ++differing;
                first = std::min(first, at / kHighRateBytes);
            }
        EXPECT_EQ(differing, 0u) << c.name << ": first at frame " << first << " of " << ours.size() / kHighRateBytes;
    }
}

TEST(G7231Encoder, ExtremeInputCodesToValidFrames)
{
    Pcm square(8000), clicks(8000, 0), silence(8000, 0);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i / 20 % 2 ? 32767 : -32768;
    // The step of 997 is 4 * 240 + 37, so the clicks fall at a different place in each frame they
    // hit.
    for (size_t i = 0; i < clicks.size(); i += 997)
        clicks[i] = -32768;
    const Pcm tone = Tone(1000, 8000, 1, 1, 30000);
    Pcm noise(8000);
    std::mt19937 random(5);
    for (int16_t& sample : noise)
        sample = int16_t(random());
    for (const Pcm* input : std::initializer_list<const Pcm*>{&square, &clicks, &silence, &tone, &noise}) {
        for (Rate rate : {Rate::High, Rate::Low}) {
            const Bytes stream = Encode(*input, rate);
            const size_t size = rate == Rate::High ? kHighRateBytes : kLowRateBytes;
            for (size_t at = 0; at < stream.size(); at += size) {
                // Zeroed for every frame, as a 5.3 kbit/s frame fills only 20 of the 24 bytes the
                // unpacker is given.
                uint8_t bytes[kMaxFrameBytes] = {};
                std::copy_n(stream.begin() + ptrdiff_t(at), size, bytes);
                const G723_FrameParams frame = G723_UnpackFrame(bytes);
                ASSERT_FALSE(frame.invalid);
                ASSERT_EQ(frame.type, FrameType::Active);
                ASSERT_EQ(frame.rate, rate);
            }
            EXPECT_EQ(IdenticalShare(Decode(stream), FfmpegDecode(stream)), 1);
        }
    }
}

TEST(G7231Encoder, EachCoderKeepsItsOwnSearchBudget)
{
    // Two coders at 5.3 kbit/s, taking frames in turn, code as each would alone.
    const Pcm input = Spoken();
    // The reference comes from an encoder that ran by itself. If the two below drew on a common
    // budget, each would find it partly spent by the other and their bytes would drift from this.
    const Bytes alone = Encode(input, Rate::Low);
    Encoder first(Rate::Low), second(Rate::Low);
    Bytes a, b;
    for (size_t at = 0; at + kFrame <= input.size(); at += kFrame) {
        Frame frame;
        std::copy_n(input.begin() + ptrdiff_t(at), kFrame, frame.begin());
        uint8_t out[kMaxFrameBytes];
        first.Encode(frame, out);
        a.insert(a.end(), out, out + kLowRateBytes);
        second.Encode(frame, out);
        b.insert(b.end(), out, out + kLowRateBytes);
    }
    EXPECT_EQ(a, alone);
    EXPECT_EQ(b, alone);
}

} // namespace
} // namespace Korvel::AudioCodec::G7231
