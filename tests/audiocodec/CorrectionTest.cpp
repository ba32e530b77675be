/*
 * Feeds codec configs to Audio_Codec_CheckParam and compares both its return value and the config
 * it leaves behind. Configs are built by Config, Opus and With, so that a case and its expected
 * result differ in the few fields under test. Fields turns a config into a map from field name to
 * value, which makes a mismatch readable in the failure output.
 */
#include "Correction.h"
#include "Codec.h"

#include <gtest/gtest.h>

#include <map>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;

struct CorrectionCase {
    const char* name;
    AUDIO_CODEC_Config config;
    // The returned kind of correction, checked apart from the fields: a config can change although
    // kNothingCorrected is returned, as in the Opus decoder case, where 44100 Hz becomes 16000 Hz.
    Correction result;
    AUDIO_CODEC_Config corrected;
};

// The bandwidth and complexity are the same in the input and the expected config of a case, so the
// check has to leave these values alone while it replaces the frame size, payload or bitrate.
AUDIO_CODEC_Config Opus(int32_t frameSize, int32_t maxPayload, int32_t bitrate)
{
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::OpusEncoder, 16000, 1, bitrate);
    config.frame_size = frameSize;
    config.max_payload = maxPayload;
    config.bandwidth = 1;
    config.complexity = 10;
    return config;
}

// Takes the config by value and returns the changed copy, so calls can be nested. Dependent fields
// are not recomputed: a case that sets 7 channels also has to set the offset to 2 * 7 = 14.
AUDIO_CODEC_Config With(AUDIO_CODEC_Config config, int32_t AUDIO_CODEC_Config::*field, int32_t value)
{
    config.*field = value;
    return config;
}

/// The fields that the correction may change, by name.
std::map<std::string, int32_t> Fields(const AUDIO_CODEC_Config& c)
{
    // The comparison sees just the fields listed here. A field that the correction newly changes
    // needs an entry, or the cases cannot notice it.
    return {{"frequency", c.frequency},
            {"channels", c.channels},
            {"depth", c.depth},
            {"offset", c.offset},
            {"bitrate", c.bitrate},
            {"code_format", c.code_format},
            {"standard", c.standard},
            {"dtx", c.dtx},
            {"complexity", c.complexity},
            {"profile", c.profile},
            {"block_size", c.block_size},
            {"block_switch", c.block_switch},
            {"frame_size", c.frame_size},
            {"mode", c.mode},
            {"max_payload", c.max_payload},
            {"packet_loss_perc", c.packet_loss_perc},
            {"bandwidth", c.bandwidth},
            {"bitrate_Mode", c.bitrate_Mode},
            {"inbandfec", c.inbandfec}};
}

TEST(Correction, ReplacesWhatTheTypeDoesNotSupport)
{
    using C = AUDIO_CODEC_Config;
    // A config that passes unchanged, as the first case confirms, so a case derived from it fails
    // the check only for the field it alters.
    const AUDIO_CODEC_Config aac = Config(AUDIO_TYPE::AacEncoder, 44100, 2, 128000);
    // The AAC cases follow the sample rate: 300000 is above 6 * 44100 = 264600 and becomes 2 *
    // 44100 = 88200, and at 8000 Hz 64000 is above 48000 and becomes 16000. A channel correction
    // is reported as kPcmCorrected, while bitrate, depth and Opus option corrections are reported
    // as kOptionsCorrected.
    const CorrectionCase cases[] = {
        {"nothing", aac, kNothingCorrected, aac},
        {"aac above six times the rate", With(aac, &C::bitrate, 300000), kOptionsCorrected,
         With(aac, &C::bitrate, 88200)},
        {"aac at 8000 Hz", Config(AUDIO_TYPE::AacEncoder, 8000, 1, 64000), kOptionsCorrected,
         Config(AUDIO_TYPE::AacEncoder, 8000, 1, 16000)},
        {"aac with 7 channels", With(With(aac, &C::channels, 7), &C::offset, 14), kPcmCorrected,
         With(With(aac, &C::channels, 1), &C::offset, 2)},
        {"a negative bitrate counts as too high", With(aac, &C::bitrate, -5), kOptionsCorrected,
         With(aac, &C::bitrate, 88200)},
        {"mp3 at a low-rate bitrate", Config(AUDIO_TYPE::Mp3Encoder, 44100, 2, 144000), kOptionsCorrected,
         Config(AUDIO_TYPE::Mp3Encoder, 44100, 2, 56000)},
        {"mp2 at 22050 Hz", Config(AUDIO_TYPE::Mp2Encoder, 22050, 1, 192000), kOptionsCorrected,
         Config(AUDIO_TYPE::Mp2Encoder, 22050, 1, 32000)},
        {"opus frame size", Opus(120, 1024, 24000), kOptionsCorrected, Opus(200, 1024, 24000)},
        {"opus payload", Opus(200, 1500, 24000), kOptionsCorrected, Opus(200, 1024, 24000)},
        {"opus bitrate", Opus(200, 1024, 1000), kOptionsCorrected, Opus(200, 1024, 32000)},
        {"g711 with no channels passes", Config(AUDIO_TYPE::G711AEncoder, 8000, 0, 64000), kNothingCorrected,
         With(Config(AUDIO_TYPE::G711AEncoder, 8000, 0, 64000), &C::offset, 0)},
        {"g711 stereo", Config(AUDIO_TYPE::G711AEncoder, 8000, 2, 64000), kPcmCorrected,
         Config(AUDIO_TYPE::G711AEncoder, 8000, 1, 64000)},
        {"g711 decoder is not checked", Config(AUDIO_TYPE::G711ADecoder, 44100, 2, 1), kNothingCorrected,
         Config(AUDIO_TYPE::G711ADecoder, 44100, 2, 1)},
        {"opus decoder rate is no options fix", Config(AUDIO_TYPE::OpusDecoder, 44100, 1, 0), kNothingCorrected,
         Config(AUDIO_TYPE::OpusDecoder, 16000, 1, 0)},
        {"g7221 at 32000 Hz", Config(AUDIO_TYPE::G7221Encoder, 32000, 1, 16000), kOptionsCorrected,
         Config(AUDIO_TYPE::G7221Encoder, 32000, 1, 48000)},
        {"g722 unlisted bitrate", Config(AUDIO_TYPE::G722Encoder, 16000, 1, 44000), kOptionsCorrected,
         Config(AUDIO_TYPE::G722Encoder, 16000, 1, 48000)},
        // The zeros of a list's unused places and the marker of an unchecked one are no rates.
        {"g722 decoder without a bitrate", Config(AUDIO_TYPE::G722Decoder, 16000, 1, 0), kOptionsCorrected,
         Config(AUDIO_TYPE::G722Decoder, 16000, 1, 48000)},
        {"g729 bitrate of -1", Config(AUDIO_TYPE::G729Encoder, 8000, 1, -1), kOptionsCorrected,
         Config(AUDIO_TYPE::G729Encoder, 8000, 1, 8000)},
        {"g726 decoder without a bitrate", Config(AUDIO_TYPE::G726Decoder, 8000, 1, 0), kOptionsCorrected,
         Config(AUDIO_TYPE::G726Decoder, 8000, 1, 16000)},
        {"g726 depth", With(Config(AUDIO_TYPE::G726Encoder, 8000, 1, 32000), &C::depth, 8), kOptionsCorrected,
         Config(AUDIO_TYPE::G726Encoder, 8000, 1, 32000)},
    };
    for (const CorrectionCase& c : cases) {
        // The check corrects its argument in place, so it gets a copy and the table stays
        // constant.
        AUDIO_CODEC_Config config = c.config;
        // Expectations rather than assertions let the remaining cases run after a mismatch, and
        // the name tells which one failed.
        EXPECT_EQ(Audio_Codec_CheckParam(config), c.result) << c.name;
        EXPECT_EQ(Fields(config), Fields(c.corrected)) << c.name;
    }
}

} // namespace
} // namespace Korvel::AudioCodec
