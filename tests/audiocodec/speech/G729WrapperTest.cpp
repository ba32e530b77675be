#include "audiocodec/Codec.h"
#include "support/Ffmpeg.h"

#include <gtest/gtest.h>

#include <thread>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using Korvel::Testing::Pcm;

/// Runs `input` through a wrapper codec of `type` in pieces of the given sizes, taken in turn.
Bytes RunInPieces(AUDIO_TYPE type, ByteView input, std::vector<size_t> pieces, int32_t dtx = 0)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(type, 8000, 1, 8000, 4096);
    config.dtx = dtx;
    EXPECT_EQ(codec.Init(config), 0);
    Bytes all;
    for (size_t at = 0, i = 0; at < input.size(); ++i) {
        const size_t size = std::min(pieces[i % pieces.size()], input.size() - at);
        AudioOutBuf out;
        Bytes output;
        EXPECT_EQ(codec.Run(input.subspan(at, size), 1 << 16, out, output), 0);
        all.insert(all.end(), output.begin(), output.end());
        at += size;
    }
    return all;
}

TEST(G729Wrapper, OutputDoesNotDependOnHowTheInputIsSplit)
{
    const Bytes pcm = Korvel::Testing::ToBytes(Korvel::Testing::SpeechLike(8000, 2));
    const Bytes coded = RunInPieces(AUDIO_TYPE::G729Encoder, pcm, {pcm.size()});
    ASSERT_EQ(coded.size(), pcm.size() / 16);
    EXPECT_EQ(RunInPieces(AUDIO_TYPE::G729Encoder, pcm, {100, 60}), coded);
    EXPECT_EQ(RunInPieces(AUDIO_TYPE::G729Encoder, pcm, {1, 333, 7}), coded);

    const Bytes decoded = RunInPieces(AUDIO_TYPE::G729Decoder, coded, {coded.size()});
    ASSERT_EQ(decoded.size(), pcm.size());
    EXPECT_EQ(RunInPieces(AUDIO_TYPE::G729Decoder, coded, {7}), decoded);
    EXPECT_EQ(RunInPieces(AUDIO_TYPE::G729Decoder, coded, {1, 23, 10}), decoded);
}

TEST(G729Wrapper, TwoThreadsCodeAsOneAlone)
{
    const Bytes pcm = Korvel::Testing::ToBytes(Korvel::Testing::SpeechLike(8000, 2));
    const Bytes coded = RunInPieces(AUDIO_TYPE::G729Encoder, pcm, {160}, 1);
    const Bytes decoded = RunInPieces(AUDIO_TYPE::G729Decoder, coded, {10});
    Bytes codedOnThread[2], decodedOnThread[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            codedOnThread[i] = RunInPieces(AUDIO_TYPE::G729Encoder, pcm, {160}, 1);
            decodedOnThread[i] = RunInPieces(AUDIO_TYPE::G729Decoder, coded, {10});
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(codedOnThread[i], coded);
        EXPECT_EQ(decodedOnThread[i], decoded);
    }
}

TEST(G729Wrapper, PartialFramesWaitForTheNextCall)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::G729Encoder, 8000, 1, 8000, 4096);
    ASSERT_EQ(codec.Init(config), 0);
    AudioOutBuf out;
    Bytes output;
    ASSERT_EQ(codec.Run(Bytes(100, 1), 4096, out, output), 0);
    EXPECT_EQ(out.datalen, 0);
    EXPECT_EQ(out.framenum, 0);
    out = {};
    ASSERT_EQ(codec.Run(Bytes(380, 1), 4096, out, output), 0);
    EXPECT_EQ(out.datalen, 30);
    EXPECT_EQ(out.framenum, 3);
    EXPECT_EQ(out.samplenum, 240);
    EXPECT_EQ(out.framelen[2], 10u);
    EXPECT_EQ(out.frequency, 8000);
}

TEST(G729Wrapper, FrameCountStartsFromAnyLengthLeftInTheOutputRecord)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::G729Encoder, 8000, 1, 8000, 4096);
    ASSERT_EQ(codec.Init(config), 0);
    // The count starts at eight tenths of the length on entry: computed in 32 bits this overflowed.
    AudioOutBuf out;
    out.datalen = INT32_MAX;
    Bytes output;
    ASSERT_EQ(codec.Run(Bytes(160, 1), 4096, out, output), 0);
    EXPECT_EQ(out.datalen, 10);
    EXPECT_EQ(out.framenum, 1717986918);
}

} // namespace
} // namespace Korvel::AudioCodec
