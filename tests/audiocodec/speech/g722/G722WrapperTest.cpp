// G.722 and G.722.1 through the codec wrapper: the bit rate's mode, the frame bookkeeping, and the same bytes as
// the sub-libraries give however the input is split.
#include "audiocodec/Codec.h"
#include "g722/Sublib.h"
#include "g7221/Sublib.h"
#include "support/Input.h"
#include "support/Sound.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using Korvel::Testing::Pcm;

// The output of a whole run, joined, with one record per call. Tests read the counts and the rate
// from the records and take the bytes from `output`.
struct Calls {
    Bytes output;
    std::vector<AudioOutBuf> calls;
};

/// Runs `input` through a wrapper codec in pieces of `piece` bytes.
Calls RunInPieces(AUDIO_CODEC_Config config, ByteView input, size_t piece)
{
    Codec codec;
    EXPECT_EQ(codec.Init(config), 0);
    Calls run;
    for (size_t at = 0; at < input.size(); at += piece) {
        AudioOutBuf out;
        Bytes output;
        EXPECT_EQ(
            codec.Run(input.subspan(at, std::min(piece, input.size() - at)), 1 << 16, out, output, config.frequency),
            0);
        run.output.insert(run.output.end(), output.begin(), output.end());
        run.calls.push_back(out);
    }
    return run;
}

TEST(G722Wrapper, BitRateSelectsTheModeAndFramesAreCounted)
{
    const Bytes pcm = Korvel::Testing::ToBytes(Korvel::Testing::SpeechLike(16000, 1));
    struct Case {
        int32_t bitrate;
        int32_t mode;
    };
    // 48000 selects the finest coding; a rate between the three is corrected to the nearest first.
    for (auto [bitrate, mode] : {Case{48000, 1}, {56000, 2}, {64000, 3}, {44000, 1}}) {
        SCOPED_TRACE(bitrate);
        // 640 bytes are 320 samples, exactly one frame, so any call, here the fourth, should
        // report one frame of 160 codes.
        const Calls coded = RunInPieces(Config(AUDIO_TYPE::G722Encoder, 16000, 1, bitrate), pcm, 640);
        ASSERT_EQ(coded.output.size(), pcm.size() / 4);
        const AudioOutBuf& call = coded.calls[3];
        EXPECT_EQ(call.datalen, 160);
        EXPECT_EQ(call.framenum, 1);
        EXPECT_EQ(call.framelen[0], 160u);
        EXPECT_EQ(call.samplenum, 160);

        // The same bytes as the sub-library's in that mode.
        G722_EncHandle* handle = nullptr;
        // The sub-library gets the whole input in one call. The modes give equally many bytes, so
        // only comparing contents shows that the wrapper chose the right one.
        ASSERT_EQ(G722_ENC_Create(&handle), 0);
        ASSERT_EQ(G722_ENC_Config(&mode, &handle), 0);
        Bytes expected(pcm.size() / 4);
        AudioInBuf in{pcm.data(), 16000, int32_t(pcm.size()), 16, 2, 1};
        uint32_t length = 0;
        ASSERT_EQ(G722_ENC_Encode(handle, &in, expected.data(), &length), 0);
        G722_ENC_Destroy(&handle);
        EXPECT_EQ(coded.output, expected);

        // With 100 codes a call, the first call completes nothing. The second has 200 codes, so it
        // gives one frame of 320 samples, 640 bytes, and keeps 40 codes; that is why the second
        // record is checked below.
        const Calls decoded = RunInPieces(Config(AUDIO_TYPE::G722Decoder, 16000, 1, bitrate), coded.output, 100);
        EXPECT_EQ(decoded.output.size(), pcm.size());
        EXPECT_GT(
            Korvel::Testing::SignalToNoise(Korvel::Testing::ToPcm(pcm), Korvel::Testing::ToPcm(decoded.output), 40),
            20);
        const AudioOutBuf& second = decoded.calls[1];
        EXPECT_EQ(second.datalen, 640);
        EXPECT_EQ(second.framenum, 1);
        EXPECT_EQ(second.framelen[0], 640u);
        EXPECT_EQ(second.samplenum, 320);
        EXPECT_EQ(second.frequency, 16000);
    }
}

TEST(G7221Wrapper, CodesAsTheSubLibraryInBothByteOrders)
{
    struct Case {
        int32_t frequency, bitrate, codeFormat;
    };
    for (auto [frequency, bitrate, codeFormat] : {Case{16000, 24000, 0}, {32000, 48000, 1}}) {
        SCOPED_TRACE(frequency);
        const Bytes pcm = Korvel::Testing::ToBytes(Korvel::Testing::SpeechLike(frequency, 1));
        AUDIO_CODEC_Config config = Config(AUDIO_TYPE::G7221Encoder, frequency, 1, bitrate, 1 << 14);
        config.code_format = codeFormat;
        const Calls coded = RunInPieces(config, pcm, 3000);
        // Bytes of PCM in a 20 ms frame: frequency / 50 samples of 2 bytes, so 640 at 16000 Hz and
        // 1280 at 32000 Hz.
        const int32_t pcmFrame = frequency / 25;
        // Bytes of a coded frame: bitrate / 50 bits, divided by 8, so 60 at 24000 bit/s and 120 at
        // 48000.
        const int32_t codedFrame = bitrate / 400;
        // The integer division comes first, so that a part of a frame at the end would not count.
        ASSERT_EQ(coded.output.size(), pcm.size() / size_t(pcmFrame) * size_t(codedFrame));
        // At 16000 Hz the first 3000 bytes give 4 frames and leave 440 bytes. The second call then
        // has 3440 bytes, which makes 5 frames, so samplenum should be 640 * 5 / 2 = 1600.
        const AudioOutBuf& call = coded.calls[1];
        EXPECT_EQ(call.framenum, call.datalen / codedFrame);
        EXPECT_EQ(call.framelen[0], uint32_t(codedFrame));
        EXPECT_EQ(call.samplenum, pcmFrame * call.framenum / 2);

        G7221_EncHandle* handle = nullptr;
        ASSERT_EQ(G7221_ENC_Create(&handle), 0);
        // The wrapper's code_format of 1 corresponds to the value 16 in the sub-library's flags.
        const G7221_Param param{bitrate, frequency == 16000 ? 7000 : 14000, uint32_t(codeFormat) * 16, frequency};
        ASSERT_EQ(G7221_ENC_Config(&param, &handle), 0);
        Bytes expected(pcm.size());
        AudioInBuf in{pcm.data(), frequency, int32_t(pcm.size()), 16, 2, 1};
        uint32_t length = 0;
        ASSERT_EQ(G7221_ENC_Encode(handle, &in, expected.data(), &length), 0);
        // This call takes the handle itself, whereas G722_ENC_Destroy takes its address.
        G7221_ENC_Destroy(handle);
        expected.resize(length);
        EXPECT_EQ(coded.output, expected);

        // The encoder's configuration can be reused because RunInPieces worked on a copy.
        config.type = AUDIO_TYPE::G7221Decoder;
        const Calls decoded = RunInPieces(config, coded.output, 77);
        ASSERT_EQ(decoded.output.size(), coded.output.size() / size_t(codedFrame) * size_t(pcmFrame));
        EXPECT_GT(
            Korvel::Testing::SignalToNoise(Korvel::Testing::ToPcm(pcm), Korvel::Testing::ToPcm(decoded.output), 700),
            15);
        // Frames of 120 bytes are longer than a 77-byte piece, so the first call may give nothing;
        // the checks need the first record that has data.
        const auto withFrame =
            std::ranges::find_if(decoded.calls, [](const AudioOutBuf& out) { return out.datalen > 0; });
        ASSERT_NE(withFrame, decoded.calls.end());
        EXPECT_EQ(withFrame->framelen[0], uint32_t(pcmFrame));
        EXPECT_EQ(withFrame->frequency, frequency);
        EXPECT_EQ(withFrame->framenum, withFrame->datalen / pcmFrame);
    }
}

TEST(G7221Wrapper, AnEncoderAtAnotherRateAsksForResamplingAndADecoderOutputsAtItsOwn)
{
    for (const int32_t frequency : {8000, 44100, 48000}) {
        SCOPED_TRACE(frequency);
        Codec encoder;
        AUDIO_CODEC_Config config = Config(AUDIO_TYPE::G7221Encoder, frequency, 1, 24000);
        // Init reports the need to resample through its result and writes the wanted rate and
        // bandwidth into `config`.
        ASSERT_EQ(encoder.Init(config), kAudioResample);
        EXPECT_EQ(config.frequency, 16000);
        EXPECT_EQ(config.bandwidth, 7000);
        // The caller resamples to the corrected rate and starts again on a new handle.
        Codec resampled;
        ASSERT_EQ(resampled.Init(config), kAudioOk);

        Codec decoder;
        // Built again from the original rate, since Init changed the encoder's configuration
        // above.
        config = Config(AUDIO_TYPE::G7221Decoder, frequency, 1, 24000);
        ASSERT_EQ(decoder.Init(config), kAudioOk);
        EXPECT_EQ(config.frequency, 16000);
        AudioOutBuf out;
        Bytes pcm;
        // 60 bytes are one frame at 24000 bit/s, and 20 ms at 16000 Hz are 320 samples or 640
        // bytes, whatever rate was asked for.
        ASSERT_EQ(decoder.Run(Bytes(60, 0xFF), 1 << 12, out, pcm), kAudioOk);
        EXPECT_EQ(out.datalen, 640);
        EXPECT_EQ(out.frequency, 16000);
    }
}

TEST(G722Wrapper, LinkedSubLibrariesHaveTheExpectedRevisions)
{
    struct Case {
        AUDIO_TYPE type;
        int32_t frequency, bitrate;
        const char* revision;
    };
    for (const Case& c : {Case{AUDIO_TYPE::G722Encoder, 16000, 64000, "317809"},
                          {AUDIO_TYPE::G722Decoder, 16000, 64000, "317817"},
                          {AUDIO_TYPE::G7221Encoder, 32000, 32000, "317857"},
                          {AUDIO_TYPE::G7221Decoder, 16000, 16000, "317859"}}) {
        Codec codec;
        AUDIO_CODEC_Config config = Config(c.type, c.frequency, 1, c.bitrate);
        ASSERT_EQ(codec.Init(config), 0);
        // If the control call fails and leaves this null, EXPECT_STREQ reports a mismatch instead
        // of reading through the pointer.
        const char* version = nullptr;
        EXPECT_EQ(Audio_Codec_Control(&codec.Handle(), kControlCheckRevision, &config, &version), 0);
        EXPECT_STREQ(version, c.revision);
    }
}

} // namespace
} // namespace Korvel::AudioCodec
