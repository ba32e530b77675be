/*
 * Tests G.729 through the wrapper codec, which accepts input of any length and keeps an incomplete
 * frame until later calls complete it. RunInPieces joins the output of many calls, so the tests
 * can compare different splits of one input, or runs on different threads. The remaining tests
 * read the counts and frame lengths that a single call reports.
 */
#include "audiocodec/Codec.h"
#include "support/Ffmpeg.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using Korvel::Testing::Pcm;

/// Runs `input` through a wrapper codec of `type` in pieces of the given sizes, taken in turn.
Bytes RunInPieces(AUDIO_TYPE type, ByteView input, std::vector<size_t> pieces, int32_t dtx = 0)
{
    // A new codec for each run, so nothing carries over between the runs compared. `pieces` must
    // not be empty, and needs a size above 0 for the loop to advance.
    Codec codec;
    AUDIO_CODEC_Config config = Config(type, 8000, 1, 8000, 4096);
    config.dtx = dtx;
    EXPECT_EQ(codec.Init(config), 0);
    Bytes all;
    for (size_t at = 0, i = 0; at < input.size(); ++i) {
        // The sizes repeat in a cycle, and the last piece is cut to what is left of the input.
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
    const Bytes coded = RunInPieces(AUDIO_TYPE::G729Encoder, pcm, {100 * 160});
    // Without discontinuous transmission each frame of 160 bytes becomes 10, a sixteenth.
    ASSERT_EQ(coded.size(), pcm.size() / 16);
    EXPECT_EQ(RunInPieces(AUDIO_TYPE::G729Encoder, pcm, {100, 60}), coded);
    // Odd sizes also split the input in the middle of a 16-bit sample.
    EXPECT_EQ(RunInPieces(AUDIO_TYPE::G729Encoder, pcm, {1, 333, 7}), coded);

    const Bytes decoded = RunInPieces(AUDIO_TYPE::G729Decoder, coded, {coded.size()});
    ASSERT_EQ(decoded.size(), pcm.size());
    EXPECT_EQ(RunInPieces(AUDIO_TYPE::G729Decoder, coded, {7}), decoded);
    // A piece of 23 bytes covers more than two coded frames, so one call has to handle whole
    // frames and a remainder.
    EXPECT_EQ(RunInPieces(AUDIO_TYPE::G729Decoder, coded, {1, 23, 10}), decoded);
}

TEST(G729Wrapper, TwoThreadsCodeAsOneAlone)
{
    const Bytes pcm = Korvel::Testing::ToBytes(Korvel::Testing::SpeechLike(8000, 2));
    // The results of a single thread, made before the others start, serve as the reference. Each
    // run has its own codec, so a difference would point to state shared between codecs.
    const Bytes coded = RunInPieces(AUDIO_TYPE::G729Encoder, pcm, {160}, 1);
    const Bytes decoded = RunInPieces(AUDIO_TYPE::G729Decoder, coded, {10});
    Bytes codedOnThread[2], decodedOnThread[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        // `i` is captured by value because the loop changes it while the threads run.
        threads[i] = std::thread([&, i] {
            codedOnThread[i] = RunInPieces(AUDIO_TYPE::G729Encoder, pcm, {160}, 1);
            decodedOnThread[i] = RunInPieces(AUDIO_TYPE::G729Decoder, coded, {10});
        });
    }
    // The buffers may be read only once their threads have finished writing.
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
    // The 100 bytes kept from the first call and these 380 make 480, exactly three frames of 160:
    // 30 coded bytes from 240 samples.
    ASSERT_EQ(codec.Run(Bytes(380, 1), 4096, out, output), 0);
    EXPECT_EQ(out.datalen, 30);
    EXPECT_EQ(out.framenum, 3);
    EXPECT_EQ(out.samplenum, 240);
    EXPECT_EQ(out.framelen[2], 10u);
    EXPECT_EQ(out.frequency, 8000);
}

TEST(G729Wrapper, FramesAreCountedFromThisCallAtTheSizesTheyWereCoded)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::G729Encoder, 8000, 1, 8000, 4096);
    config.dtx = 1;
    ASSERT_EQ(codec.Init(config), 0);
    // Speech, then silence: speech frames, a silence description on the first silent frame, then frames not sent.
    Bytes pcm = Korvel::Testing::ToBytes(Korvel::Testing::SpeechLike(8000, 0.5));
    // Adds 20 silent frames to the 50 of half a second of speech, hence the 70 expected below.
    pcm.resize(pcm.size() + 160 * 20, 0);
    AudioOutBuf out;
    out.datalen = INT32_MAX; // a length left from an earlier call counts for nothing
    out.framenum = 7;
    Bytes output;
    ASSERT_EQ(codec.Run(pcm, 4096, out, output), 0);
    ASSERT_EQ(out.framenum, 70);
    EXPECT_EQ(out.samplenum, 70 * 80);
    uint32_t sum = 0;
    std::map<uint32_t, int> sizes;
    for (int32_t i = 0; i < out.framenum; ++i) {
        sum += out.framelen[i];
        ++sizes[out.framelen[i]];
    }
    EXPECT_EQ(sum, uint32_t(out.datalen));
    // Indexing the map with a size that never occurred gives 0, so a missing kind of frame fails
    // the check.
    EXPECT_GE(sizes[2], 1);
    EXPECT_GE(sizes[0], 10);
    // The three sizes account for all frames, so no other length was reported.
    EXPECT_EQ(sizes[10] + sizes[2] + sizes[0], 70);
    // The first frame that is not speech describes the silence.
    size_t at = 0;
    // Leaves `at` at the index of the first frame that is not 10 bytes long: if frames 0 to 49 are
    // speech, it ends at 50.
    for (int32_t i = 0; out.framelen[i] == 10; ++i)
        at = size_t(i + 1);
    EXPECT_EQ(out.framelen[at], 2u);
}

} // namespace
} // namespace Korvel::AudioCodec
