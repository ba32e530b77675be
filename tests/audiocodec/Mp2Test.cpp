/*
 * Covers MP2 in both directions, with ffmpeg as the reference. Encoding goes through
 * EncodeInCalls, and the resulting frames are compared with their own headers before ffmpeg
 * decodes them. Decoding goes through DecodeMp2, whose PCM has to equal ffmpeg's sample for
 * sample, however the stream is cut and whoever owns the buffer. The last test chains the
 * resampler and the encoder for a rate that Init does not accept as it is.
 */
#include "Encoding.h"
#include "audiocodec/Resampler.h"
#include "common/MpegAudio.h"
#include "support/Ffmpeg.h"

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using namespace Korvel::Testing;

struct Mp2Case {
    int32_t frequency;
    int32_t channels;
    int32_t bitrate;
};

class Mp2Encoding : public testing::TestWithParam<Mp2Case> {};

TEST_P(Mp2Encoding, FfmpegDecodesTheFramesCleanlyAndFramesEndAtHeaders)
{
    const Mp2Case& c = GetParam();
    const double seconds = 1.5;
    const Pcm tone = Tone(440, c.frequency, seconds, c.channels);
    // A frame takes 1152 samples a channel, or 2304 bytes in mono and 4608 in stereo. Calls of
    // 5000 bytes are no multiple of either, so samples carry over between calls.
    const Encoded encoded =
        EncodeInCalls(Config(AUDIO_TYPE::Mp2Encoder, c.frequency, c.channels, c.bitrate), tone, 5000);
    ASSERT_FALSE(encoded.frames.empty());
    for (const Bytes& frame : encoded.frames) {
        const auto header = ReadMpegAudioHeader(frame);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->layer, 2u);
        // At 44100 Hz and 192000 bit/s a frame averages 626.9 bytes, so its size alternates
        // between 626 and 627. The comparison therefore also covers the padding bit.
        EXPECT_EQ(header->FrameSize(), frame.size());
        EXPECT_EQ(header->SampleRate(), uint32_t(c.frequency));
        EXPECT_EQ(header->Channels(), uint32_t(c.channels));
    }
    const Pcm decoded = DecodeSound(TempFile("tone.mp2", encoded.bytes));
    const Pcm first = Channel(decoded, c.channels, 0);
    EXPECT_NEAR(Pitch(first, c.frequency), 440, 3);
    // The last partial frame stays in the encoder.
    EXPECT_NEAR(double(first.size()), seconds * c.frequency, 1152);
}

INSTANTIATE_TEST_SUITE_P(, Mp2Encoding,
                         testing::Values(Mp2Case{32000, 1, 64000}, Mp2Case{44100, 2, 192000}, Mp2Case{48000, 2, 128000},
                                         Mp2Case{22050, 1, 64000}),
                         [](const auto& info) {
                             return std::to_string(info.param.frequency) + "Hz" + std::to_string(info.param.channels);
                         });

/// Decodes `pieces` one call each, feeding again what a call hands back.
Pcm DecodeMp2(const std::vector<Bytes>& pieces, int32_t allocMode)
{
    Codec codec;
    // The frequency, channels and bitrate are left at 0, because a decoder finds them in the
    // stream's headers.
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::Mp2Decoder, 0, 0, 0, 2000);
    config.alloc_mode = allocMode;
    EXPECT_EQ(codec.Init(config), 0);
    // Init fills in the output length, so the caller's buffer can be sized only after it.
    Bytes buffer(config.outlen);
    AudioOutBuf out;
    out.data = allocMode == kAllocByWrapper ? config.outbuf : buffer.data();
    Bytes pcm;
    for (const Bytes& piece : pieces) {
        for (size_t at = 0; at < piece.size();) {
            AudioInBuf in{.data = piece.data() + at, .datalen = int32_t(piece.size() - at)};
            const int32_t result = Audio_Codec_Main(&codec.Handle(), &in, &out);
            EXPECT_TRUE(result == kAudioOk || result == kAudioNewBuffer) << result;
            // The helper returns a value, so it cannot use an assertion that ends the test; it
            // leaves with empty PCM instead of reading the output of a failed call.
            if (result != kAudioOk && result != kAudioNewBuffer)
                return {};
            pcm.insert(pcm.end(), out.data, out.data + out.datalen);
            // The bytes handed back are the tail of the input, so the next call starts that far
            // before the end of the piece. The loop relies on calls that make progress.
            at = piece.size() - size_t(out.leftlen);
        }
    }
    return ToPcm(pcm);
}

TEST(Mp2Decoder, AStreamInOddPiecesAfterGarbageDecodesAsInFfmpeg)
{
    const std::string path = MakeMedia("mp2", ToneInput(1, 44100) + "-ac 2 -c:a mp2 -b:a 128k");
    const Pcm expected = DecodeSound(path);
    // Garbage with false sync words: one whose layer is the reserved one, and a whole free-format header.
    const Bytes stream = Join({Hex("12 34 56 FF E0 FF F3 00 12 34"), ReadFile(path)});
    for (const int32_t allocMode : {kAllocByCaller, kAllocByWrapper}) {
        // Frames are 417 or 418 bytes long here, so pieces of 333 bytes are shorter than a frame
        // and cut frames, and at times headers, in two.
        EXPECT_EQ(DecodeMp2(Pieces(stream, 333), allocMode), expected) << allocMode;
        EXPECT_EQ(DecodeMp2({stream}, allocMode), expected) << allocMode;
    }
}

TEST(Mp2Decoder, FreeFormatFramesAreMeasuredByTheNextHeader)
{
    // At 48000 Hz no frame is padded, so with the bit-rate index cleared the stream is a valid free-format one.
    const std::string path = MakeMedia("mp2", ToneInput(1, 48000) + "-ac 1 -c:a mp2 -b:a 96k");
    // The reference is decoded before the headers are altered, and the altered stream has to give
    // the same samples.
    const Pcm expected = DecodeSound(path);
    Bytes stream = ReadFile(path);
    // The size has to be read while the header still has its bitrate; here it is 144 * 96000 /
    // 48000 = 288 bytes. The check below confirms that the file is made of whole frames, so that
    // the loop hits nothing but headers.
    const uint32_t frameSize = ReadMpegAudioHeader(stream)->FrameSize();
    ASSERT_EQ(stream.size() % frameSize, 0u);
    for (size_t at = 0; at < stream.size(); at += frameSize)
        stream[at + 2] &= 0x0F;
    EXPECT_EQ(DecodeMp2(Pieces(stream, 500), kAllocByCaller), expected);
}

TEST(Mp2Encoder, PcmAt8000HzIsResampledAfterInitAsksForIt)
{
    const Pcm tone = Tone(440, 8000, 1);
    Codec first;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::Mp2Encoder, 8000, 1, 64000);
    // Init reports that the PCM needs resampling and stores the rate it wants in the config, which
    // then sets up both the resampler and the second encoder.
    ASSERT_EQ(first.Init(config), kAudioResample);
    ASSERT_EQ(config.frequency, 16000);

    AudioResampler* resampler = nullptr;
    AudioResampler_Create(&resampler);
    const AudioResamplerConfig rates{8000, config.frequency, 2};
    AudioResampler_Config(resampler, &rates);
    const Bytes pcm = ToBytes(tone);
    Bytes resampled(AudioResampler_OutputRoom(rates, int32_t(pcm.size()), 2));
    AudioInBuf in{
        .data = pcm.data(), .frequency = 8000, .datalen = int32_t(pcm.size()), .depth = 16, .offset = 2, .channels = 1};
    AudioOutBuf out{.data = resampled.data()};
    ASSERT_EQ(AudioResampler_Process(resampler, &in, &out), 0);
    // The buffer was sized for the most the resampler may write, so it is cut to what was written
    // before encoding.
    resampled.resize(size_t(out.datalen));
    AudioResampler_Destroy(resampler);

    const Encoded encoded = EncodeInCalls(config, ToPcm(resampled), 4608);
    const Pcm decoded = DecodeSound(TempFile("resampled.mp2", encoded.bytes));
    // Had the 8000 Hz samples been encoded unchanged as 16000 Hz, the pitch would read 880 and the
    // length would be about 8000 samples.
    EXPECT_NEAR(Pitch(decoded, 16000), 440, 3);
    EXPECT_NEAR(double(decoded.size()), 16000, 1152);
}

} // namespace
} // namespace Korvel::AudioCodec
