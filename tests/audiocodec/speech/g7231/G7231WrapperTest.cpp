/*
 * Runs both rates through the general codec wrapper and expects the same bytes and samples as the
 * codec gives when called directly. RunInPieces feeds a new codec piece by piece and joins the
 * output, while the counts of the final call can be handed back for checking.
 */
#include "Streams.h"
#include "audiocodec/Codec.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using Korvel::Testing::Pcm;

Bytes RunInPieces(AUDIO_TYPE type, int32_t bitrate, ByteView input, size_t piece, AudioOutBuf* last = nullptr)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(type, 8000, 1, bitrate, 4096);
    EXPECT_EQ(codec.Init(config), 0);
    Bytes all;
    for (size_t at = 0; at < input.size(); at += piece) {
        AudioOutBuf out;
        Bytes output;
        EXPECT_EQ(codec.Run(input.subspan(at, std::min(piece, input.size() - at)), 1 << 16, out, output), 0);
        all.insert(all.end(), output.begin(), output.end());
        if (last != nullptr)
            *last = out;
    }
    return all;
}

TEST(G7231Wrapper, CodesBothRatesThroughTheWrapper)
{
    const Pcm input = Korvel::Testing::SpeechLike(8000, 1.8);
    const Bytes pcm = Korvel::Testing::ToBytes(input);
    for (auto [bitrate, rate, size] : {std::tuple{6300, G7231::Rate::High, 24u}, {5300, G7231::Rate::Low, 20u}}) {
        AudioOutBuf out;
        // 4800 bytes are 2400 samples, or ten frames. The 1.8 seconds divide into six such pieces,
        // so the last call is a full one as well.
        const Bytes coded = RunInPieces(AUDIO_TYPE::G7231Encoder, bitrate, pcm, 4800, &out);
        EXPECT_EQ(coded, G7231::Testing::Encode(input, rate));
        EXPECT_EQ(out.framenum, 10);
        EXPECT_EQ(out.framelen[9], size);
        EXPECT_EQ(out.samplenum, 2400);

        // 100 bytes hold 4 frames of 24 and 4 bytes of the next, so at the higher rate frames are
        // split across calls.
        const Bytes decoded = RunInPieces(AUDIO_TYPE::G7231Decoder, bitrate, coded, 100, &out);
        EXPECT_EQ(Korvel::Testing::ToPcm(decoded), G7231::Testing::Decode(coded));
        EXPECT_EQ(out.frequency, 8000);
        EXPECT_EQ(out.framenum * 480, out.datalen);
        EXPECT_EQ(out.framelen[0], 480u);
    }
}

} // namespace
} // namespace Korvel::AudioCodec
