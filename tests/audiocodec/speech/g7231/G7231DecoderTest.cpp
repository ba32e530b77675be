/*
 * Holds our decoder to ffmpeg's output sample for sample, on real, random and comfort noise
 * streams. Where the input has no reference output here, as with damaged or lost frames, the tests
 * check the sample count or bounds on the loudness instead. Our side reads every frame at the size
 * of the first one while ffmpeg goes by each header, so streams of mixed sizes are built twice,
 * padded for us and unpadded for ffmpeg.
 */
#include "Streams.h"
#include "g7231/Decoder.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Korvel::AudioCodec::G7231 {
namespace {

using namespace Testing;
using namespace Korvel::Testing;

TEST(G7231Decoder, DecodesFfmpegsStreamAsFfmpegDoes)
{
    const std::string input = TempFile("speech.wav", ToBytes(SpeechLike(8000, 3)));
    // The input format stands ahead of -i, so ffmpeg reads bare 16-bit samples whatever the file's
    // name suggests.
    const Bytes stream =
        ReadFile(MakeMedia("tco", "-f s16le -ar 8000 -ac 1 -i " + Quoted(input) + " -c:a g723_1 -b:a 6300 -f g723_1"));
    ASSERT_EQ(stream.size() % kHighRateBytes, 0u);
    const Pcm ours = Decode(stream);
    EXPECT_EQ(ours.size(), stream.size() / kHighRateBytes * kFrame);
    EXPECT_EQ(IdenticalShare(ours, FfmpegDecode(stream)), 1);
}

TEST(G7231Decoder, RandomFramesOfBothRatesDecodeAsFfmpegDecodesThem)
{
    // Random fields reach every table row, the pulse trains and the positions codes past the valid ones.
    for (int mix : {0, 1, 2}) {
        // Each mix has its own fixed seed, so a failure repeats with the same frames.
        uint32_t seed = uint32_t(mix + 1);
        std::vector<G723_FrameParams> frames;
        for (int n = 0; n < 150; ++n)
            frames.push_back(RandomFrame(seed, mix == 2 ? Rate(n % 3 != 0) : Rate(mix)));
        const Bytes stream = Pack(frames);
        // Our sub-library reads every frame at the first one's size; ffmpeg reads each at its own.
        Bytes padded;
        for (const G723_FrameParams& frame : frames) {
            const Bytes one = Pack({frame});
            padded.insert(padded.end(), one.begin(), one.end());
            // A 20-byte frame in a stream that starts with a 24-byte one gets four zero bytes. The
            // first frame must have the larger size, or longer frames would be cut here.
            padded.resize(padded.size() + (frames[0].rate == Rate::High ? kHighRateBytes : kLowRateBytes) - one.size(),
                          0);
        }
        if (mix != 2) {
            EXPECT_EQ(padded, stream);
        }
        EXPECT_EQ(IdenticalShare(Decode(padded), FfmpegDecode(stream)), 1) << mix;
    }
}

TEST(G7231Decoder, FrequenciesPushedBelowZeroStayInsideTheCosineTable)
{
    // Five damaged frames: the fifth one's separation pushes the lowest line frequency below zero.
    const Bytes stream = Hex("9c9c9c9c9c9c9c9cef9c250d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d"
                             "0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d"
                             "0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0000005441470029fff9ffff17dc66040004989c");
    ASSERT_EQ(stream.size(), 5 * kHighRateBytes);
    // Only the sample count is compared: the point is that all five frames decode to the end with
    // table indexes in range.
    EXPECT_EQ(Decode(stream).size(), 5 * kFrame);
}

/// A stream of our sub-library, every frame padded to 24 bytes.
Bytes Padded(const std::vector<Bytes>& frames)
{
    // The first frame has to carry the 6.3 kbit/s header, since that is what makes Decode step by
    // 24 bytes. No frame may be longer than that, or the resize would cut it.
    Bytes stream;
    for (const Bytes& frame : frames) {
        stream.insert(stream.end(), frame.begin(), frame.end());
        stream.resize(stream.size() + kMaxFrameBytes - frame.size(), 0);
    }
    return stream;
}

TEST(G7231Decoder, ComfortNoiseAfterSpeechIsFfmpegs)
{
    const Bytes speech = Encode(SpeechLike(8000, 1), Rate::High);
    std::vector<Bytes> frames;
    for (size_t at = 0; at < speech.size(); at += kHighRateBytes)
        frames.emplace_back(speech.begin() + ptrdiff_t(at), speech.begin() + ptrdiff_t(at + kHighRateBytes));
    const size_t speechFrames = frames.size();
    // The low two bits of 0x56 are 2, the SID header, and the gain is 0x4A >> 2 = 18.
    frames.push_back({0x56, 0x31, 0x52, 0x4A}); // SID: a noise spectrum and gain index 18
    // The header 3 alone marks an untransmitted frame, so the decoder must go on making noise from
    // the last SID.
    for (int i = 0; i < 4; ++i)
        frames.push_back({0x03});

    // ffmpeg takes these frames at their own lengths of 24, 4 and 1 bytes.
    Bytes unpadded;
    for (const Bytes& frame : frames)
        unpadded.insert(unpadded.end(), frame.begin(), frame.end());
    const Pcm ours = Decode(Padded(frames));
    const Pcm theirs = FfmpegDecode(unpadded);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(IdenticalShare(ours, theirs), 1);
    // Both decoders agreeing on silence would pass the comparison above, so the part after the
    // speech must also be audible.
    const Pcm noise(ours.begin() + ptrdiff_t(speechFrames * kFrame), ours.end());
    EXPECT_GT(Rms(noise), 10);
}

TEST(G7231Decoder, ComfortNoiseWithoutSpeechStartsFromTheInitialSpectrum)
{
    // Untransmitted and undecodable frames before any speech: the noise filter is a stable one, not a zero vector.
    uint32_t seed = 3;
    uint8_t lost[kMaxFrameBytes];
    G723_PackFrame(RandomFrame(seed, Rate::High, true), lost);
    uint8_t untransmitted[kMaxFrameBytes] = {3};
    for (const uint8_t* frame : {lost, untransmitted}) {
        // A new decoder for each kind of frame, so that neither run inherits a spectrum from the
        // other.
        Decoder decoder;
        Pcm pcm;
        for (int n = 0; n < 20; ++n) {
            const auto out = decoder.Decode(frame);
            pcm.insert(pcm.end(), out.begin(), out.end());
        }
        const auto [low, high] = std::ranges::minmax(pcm);
        // Widening to int first keeps the peak right even for -32768, whose magnitude does not fit
        // 16 bits.
        EXPECT_LT(std::max(-int(low), int(high)), 1000);
    }
}

TEST(G7231Decoder, LostFramesAreConcealedThenSilenced)
{
    const Bytes speech = Encode(SpeechLike(8000, 1), Rate::High);
    uint32_t seed = 5;
    uint8_t lost[kMaxFrameBytes];
    G723_PackFrame(RandomFrame(seed, Rate::High, true), lost);
    Bytes stream = speech;
    for (int i = 0; i < 4; ++i)
        stream.insert(stream.end(), lost, lost + kMaxFrameBytes);
    const Pcm pcm = Decode(stream);
    // Index of the first sample decoded from a lost frame; level(n) measures the n-th lost frame
    // from there, counted from 0.
    const size_t first = speech.size() / kHighRateBytes * kFrame;
    auto level = [&](size_t frame) {
        return Rms(Pcm(pcm.begin() + ptrdiff_t(first + frame * kFrame),
                       pcm.begin() + ptrdiff_t(first + (frame + 1) * kFrame)));
    };
    const double before = Rms(Pcm(pcm.begin() + ptrdiff_t(first - kFrame), pcm.begin() + ptrdiff_t(first)));
    // The first lost frame must carry the speech on rather than drop out, and the second may be
    // only slightly louder than the first.
    EXPECT_GT(level(0), before / 10);
    EXPECT_LT(level(1), level(0) * 1.2);
    // From the third lost frame on only the filters ring out.
    EXPECT_LT(level(3), before / 20);
}

} // namespace
} // namespace Korvel::AudioCodec::G7231
