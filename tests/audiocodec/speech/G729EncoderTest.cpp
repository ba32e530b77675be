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
    EXPECT_GT(SignalToNoise(theirs, ours), 25);
}

Pcm Noise(size_t samples, double rms, uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0, rms);
    Pcm noise(samples);
    for (int16_t& sample : noise)
        sample = int16_t(std::clamp(normal(random), -32768.0, 32767.0));
    return noise;
}

Pcm Joined(std::initializer_list<Pcm> parts)
{
    Pcm all;
    for (const Pcm& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string FrameSizes(const std::vector<Bytes>& frames, size_t from)
{
    std::string sizes;
    for (size_t i = from; i < frames.size(); ++i)
        sizes += frames[i].size() == kSpeechFrameBytes ? 'S' : frames[i].size() == kSidFrameBytes ? 'D' : '.';
    return sizes;
}

/// A sentence spoken by espeak-ng, at 8000 Hz.
Pcm Spoken()
{
    const std::string wave = TempPath("spoken.wav");
    OutputOf("espeak-ng -w " + Quoted(wave) +
             " 'Recorders and intercoms store speech. They keep the pauses between "
             "the words, and the quiet hiss of the room.'");
    return DecodeSound(wave, "", "-ar 8000");
}

TEST(G729Encoder, SpokenWordsSurviveFfmpegsDecoder)
{
    const Pcm input = Spoken();
    const std::vector<Bytes> frames = EncodeAll(input);
    Bytes stream;
    for (const Bytes& frame : frames)
        stream.insert(stream.end(), frame.begin(), frame.end());
    const Pcm theirs = DecodeSound(TempFile("spoken.g729", stream), "-f g729");
    const Pcm ours = DecodeAll(frames);
    EXPECT_GT(Correlation(input, theirs), 0.8);
    EXPECT_GT(SignalToNoise(theirs, ours), 20);
}

TEST(G729Encoder, ExtremeInputCodesCleanly)
{
    Pcm square(16000), clicks(16000, 0);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i / 20 % 2 ? 32767 : -32768;
    for (size_t i = 0; i < clicks.size(); i += 997)
        clicks[i] = -32768;
    const Pcm noise = Noise(16000, 30000, 3);
    for (const Pcm* input : std::initializer_list<const Pcm*>{&square, &clicks, &noise}) {
        for (bool discontinuous : {false, true}) {
            const std::vector<Bytes> frames = EncodeAll(*input, discontinuous);
            const Pcm decoded = DecodeAll(frames);
            ASSERT_EQ(decoded.size(), input->size());
            // The post-filter reshapes a square wave much, but saturation must not turn into wrapped samples.
            if (input == &square && !discontinuous) {
                EXPECT_GT(Correlation(*input, decoded), 0.4);
            }
        }
    }
}

TEST(G729Encoder, SilenceAfterSpeechSendsOneSidFrameAndThenMostlyNothing)
{
    const Pcm input = Joined({SpeechLike(8000, 2), Pcm(8000)});
    const std::string sizes = FrameSizes(EncodeAll(input, true), 0);
    // Once the detector has learnt the signal's floor (after 128 frames) the quietest dips between syllables may
    // pass for background, but the speech is coded as speech.
    EXPECT_GE(std::ranges::count(sizes.substr(0, 200), 'S'), 190);
    const size_t end = sizes.find_first_not_of('S', 150);
    ASSERT_GE(end, 200u);
    ASSERT_LT(end, 210u);
    EXPECT_EQ(sizes.substr(end, 3), "D..");
    EXPECT_LE(std::ranges::count(sizes.substr(end), 'D'), 3);
    EXPECT_EQ(std::ranges::count(sizes.substr(end), 'S'), 0);
    // Without discontinuous transmission the same silence is coded as speech.
    EXPECT_EQ(FrameSizes(EncodeAll(input, false), 0), std::string(input.size() / kFrame, 'S'));
}

TEST(G729Encoder, SteadyNoiseBecomesComfortNoiseOnceTheDetectorHasLearntIt)
{
    // The detector takes the first 128 frames to learn the background's floor, then codes no more speech in it. It
    // used to start its minima from 0, which kept it blind for 128 frames more.
    for (double level : {30.0, 300.0, 3000.0}) {
        const std::string sizes = FrameSizes(EncodeAll(Noise(8000 * 10, level, 5), true), 0);
        const size_t end = sizes.find_first_not_of('S');
        EXPECT_GE(end, 128u) << level;
        EXPECT_LE(end, 145u) << level;
        EXPECT_EQ(sizes[end], 'D') << level;
        EXPECT_EQ(std::ranges::count(sizes.substr(end), 'S'), 0) << level;
    }
    // A floor that stays the same, a noise that repeats every half second, is described once.
    const Pcm period = Noise(4000, 300, 9);
    Pcm floor;
    for (int i = 0; i < 40; ++i)
        floor.insert(floor.end(), period.begin(), period.end());
    const std::string sizes = FrameSizes(EncodeAll(floor, true), 0);
    const size_t end = sizes.find_first_not_of('S');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(sizes.substr(end), 'D' + std::string(sizes.size() - end - 1, '.'));
}

/// The correlation of neighbouring samples: about 0 for white noise, near 1 for a dull one.
double Neighbours(const Pcm& pcm)
{
    double ab = 0, aa = 0;
    for (size_t i = 1; i < pcm.size(); ++i) {
        ab += double(pcm[i - 1]) * pcm[i];
        aa += double(pcm[i]) * pcm[i];
    }
    return ab / aa;
}

/// Gaussian noise through 1 / (1 - `pole` z^-1): its level and its residual energy do not depend on the sign of
/// the pole, its tilt does.
Pcm Tilted(size_t samples, double pole, uint32_t seed)
{
    Pcm noise = Noise(samples, 400, seed);
    double last = 0;
    for (int16_t& sample : noise)
        sample = int16_t(last = pole * last + sample);
    return noise;
}

TEST(G729Encoder, ANewNoiseSpectrumAtTheSameLevelIsDescribedAnew)
{
    // Only the tilt of the background changes, not its level nor the energy of its excitation: the filter test
    // alone can tell.
    const std::vector<Bytes> frames = EncodeAll(Joined({Tilted(8000 * 8, 0.6, 11), Tilted(8000 * 8, -0.6, 12)}), true);
    const std::string sizes = FrameSizes(frames, 0);
    SCOPED_TRACE(sizes);
    EXPECT_NE(sizes.substr(800, 12).find('D'), std::string::npos);
    const Pcm decoded = DecodeAll(frames);
    EXPECT_GT(Neighbours(Pcm(decoded.begin() + 48000, decoded.begin() + 64000)), 0.15);
    EXPECT_LT(Neighbours(Pcm(decoded.end() - 16000, decoded.end())), -0.15);
}

TEST(G729Encoder, TheFrameCountWrapsPastTheDetectorsStartUp)
{
    // After 32767 frames the count goes on at 256: were it to start again at 1, the detector would learn the
    // background anew and call it speech for a while.
    const Pcm noise = Noise(80 * 400, 300, 1);
    Encoder encoder(true);
    std::string types;
    for (int frame = 1; frame <= 33200; ++frame) {
        const FrameParameters coded =
            encoder.Encode(std::span<const Word16, kFrame>(&noise[size_t(frame % 400) * kFrame], kFrame));
        if (frame > 32700)
            types += coded.type == FrameType::kSpeech ? 'S' : '.';
    }
    EXPECT_EQ(std::ranges::count(types, 'S'), 0) << types;
}

TEST(G729Encoder, ComfortNoiseKeepsTheLevelOfTheBackground)
{
    // The detector learns the background in the first frames, as it would at the start of a call.
    for (double level : {30.0, 300.0, 3000.0}) {
        const Pcm noise = Noise(8000 * 3, level, 7);
        const std::vector<Bytes> frames =
            EncodeAll(Joined({Pcm(noise.begin(), noise.begin() + 4000), SpeechLike(8000, 2), noise}), true);
        const std::string tail = FrameSizes(frames, frames.size() - 150);
        EXPECT_LE(std::ranges::count(tail, 'S'), 10) << tail;
        EXPECT_LE(std::ranges::count(tail, 'D'), 15) << tail;
        const Pcm decoded = DecodeAll(frames);
        EXPECT_NEAR(20 * std::log10(Rms(Pcm(decoded.end() - 12000, decoded.end())) / level), 0, 2) << level;
    }
}

} // namespace
} // namespace Korvel::AudioCodec::G729
