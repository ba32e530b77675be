#include "Codec.h"
#include "support/Sound.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;

TEST(Wrapper, TypesWithoutACodecAreUnsupported)
{
    for (const int32_t type : {4, 5, 8, 69 + 1, -1}) {
        Codec codec;
        AUDIO_CODEC_Config config = Config(AUDIO_TYPE(type), 8000, 1, 64000);
        EXPECT_EQ(codec.Init(config), kAudioUnsupported) << type;
        AudioOutBuf out;
        Bytes output;
        EXPECT_EQ(codec.Run(Bytes(2), 16, out, output), kAudioUnsupported) << type;
    }
}

TEST(Wrapper, AnEncoderAsksForResamplingWhenThePcmIsCorrected)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::G711AEncoder, 16000, 2, 64000);
    EXPECT_EQ(codec.Init(config), kAudioResample);
    EXPECT_EQ(config.frequency, 8000);
    EXPECT_EQ(config.channels, 1);
    EXPECT_EQ(config.offset, 2);
    // The second Init with the corrected values releases the first codec object and configures.
    EXPECT_EQ(codec.Init(config), kAudioOk);
}

TEST(Wrapper, AConfigurationThatTheCodecRefusesFailsInit)
{
    // Zeros pass the correction, whose lists hold them; the codec must refuse them before dividing by them.
    for (AUDIO_CODEC_Config config :
         {Config(AUDIO_TYPE::G726Encoder, 8000, 1, 0), Config(AUDIO_TYPE::G726Decoder, 8000, 1, 0)}) {
        Codec codec;
        EXPECT_EQ(codec.Init(config), kAudioConfigFailed) << int(config.type);
    }
}

} // namespace
} // namespace Korvel::AudioCodec
