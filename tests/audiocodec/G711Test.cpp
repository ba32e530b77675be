/*
 * Checks G.711 coding against ffmpeg, against fixed codes and against its own expansion tables.
 * The parameterized test decodes through a codec handle, and the others call the G711 functions
 * directly.
 */
#include "g711/G711.h"
#include "Codec.h"
#include "support/Ffmpeg.h"

#include <gtest/gtest.h>

#include <numeric>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using Korvel::Testing::DecodeSound;
using Korvel::Testing::Pcm;
using Korvel::Testing::TempFile;

Bytes AllCodes()
{
    Bytes codes(256);
    std::iota(codes.begin(), codes.end(), 0);
    return codes;
}

struct Law {
    AUDIO_TYPE decoder;
    const char* ffmpegFormat;
};

class G711Laws : public testing::TestWithParam<Law> {};

TEST_P(G711Laws, EveryCodeDecodesAsInFfmpeg)
{
    // There are just 256 possible codes, so one short input covers the whole decoder. The raw file
    // has no header, which is why the format is passed to ffmpeg.
    const Bytes codes = AllCodes();
    const Pcm expected = DecodeSound(TempFile("codes", codes), std::string("-f ") + GetParam().ffmpegFormat);

    Codec codec;
    AUDIO_CODEC_Config config = Config(GetParam().decoder, 8000, 1, 64000);
    ASSERT_EQ(codec.Init(config), 0);
    AudioOutBuf out;
    Bytes pcm;
    ASSERT_EQ(codec.Run(codes, 512, out, pcm), 0);
    EXPECT_EQ(Korvel::Testing::ToPcm(pcm), expected);
    EXPECT_EQ(out.frequency, 8000);
    EXPECT_EQ(out.framenum, 1);
    EXPECT_EQ(out.framelen[0], 512u);
    EXPECT_EQ(out.samplenum, 256);
}

INSTANTIATE_TEST_SUITE_P(, G711Laws,
                         testing::Values(Law{AUDIO_TYPE::G711ADecoder, "alaw"},
                                         Law{AUDIO_TYPE::G711UDecoder, "mulaw"}));

TEST(G711, EncodesTheReferenceCodes)
{
    struct Case {
        int16_t sample;
        uint8_t aLaw;
        uint8_t muLaw;
    };
    // A sample and its mirror, such as 0 and -1, differ in the top bit of the code alone. The
    // magnitude of -32768 does not fit into int16_t, which makes it an edge case for negation.
    for (const Case& c : {Case{0, 0xD5, 0xFF}, Case{-1, 0x55, 0x7F}, Case{32767, 0xAA, 0x80}, Case{-32768, 0x2A, 0x00},
                          Case{1000, 0xFA, 0xCE}}) {
        EXPECT_EQ(G711::EncodeALaw(c.sample), c.aLaw) << c.sample;
        EXPECT_EQ(G711::EncodeMuLaw(c.sample), c.muLaw) << c.sample;
    }
}

TEST(G711, EncodingThenDecodingKeepsEverySampleWithinItsStep)
{
    // The counter is an int because an int16_t could never exceed 32767 and the loop would not
    // end.
    for (int s = -32768; s <= 32767; ++s) {
        // For example, 1000 becomes 0xFA and expands to 1008 in A-law, and becomes 0xCE and
        // expands to 988 in mu-law. Both are within the bound of 1000 / 16 = 62.
        const int a = G711::kALawExpansion[G711::EncodeALaw(int16_t(s))];
        const int u = G711::kMuLawExpansion[G711::EncodeMuLaw(int16_t(s))];
        // The steps grow with the magnitude: 1/16 and 1/32 of it, and the finest steps near zero.
        ASSERT_LE(std::abs(a - s), std::max(16, std::abs(s) / 16)) << s;
        ASSERT_LE(std::abs(u - s), std::max(8, std::abs(s) / 16)) << s;
    }
}

TEST(G711, LengthRules)
{
    const Bytes pcm(3, 0);
    Bytes coded(4);
    uint32_t produced = 0;
    // An odd length is an error for the A-law encoder, whereas the mu-law encoder codes the one
    // whole sample in the 3 bytes and ignores the rest.
    EXPECT_EQ(G711::ALawEncode(pcm.data(), coded.data(), 3, &produced), G711::kBadLength);
    EXPECT_EQ(G711::MuLawEncode(pcm.data(), coded.data(), 3, &produced), G711::kCoded);
    EXPECT_EQ(produced, 1u);
    EXPECT_EQ(G711::ALawDecode(nullptr, coded.data(), 3, &produced), G711::kNullArgument);
    EXPECT_EQ(G711::MuLawDecode(pcm.data(), coded.data(), 0, &produced), G711::kBadLength);
}

} // namespace
} // namespace Korvel::AudioCodec
