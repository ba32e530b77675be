/*
 * Checks what the wrapper adds around the codecs: choosing one by type, correcting the
 * configuration, owning and growing the output buffer, limiting the frames of a call and reporting
 * the revision. A test fills in a configuration, lets Init correct it and write the buffer size
 * back, and then passes input through the same handle. Where the wrapper owns the buffer, the
 * address in the output structure may change from call to call while the configuration keeps the
 * first one. One test also feeds damaged streams to several decoders under both kinds of
 * allocation.
 */
#include "Diagnostics.h"
#include "Encoding.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"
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
        // A handle whose Init was refused still answers calls, with the same code as Init.
        EXPECT_EQ(codec.Run(Bytes(2), 16, out, output), kAudioUnsupported) << type;
    }
}

TEST(Wrapper, AnEncoderAsksForResamplingWhenThePcmIsCorrected)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::G711AEncoder, 16000, 2, 64000);
    // Init writes the values it can work with into the caller's configuration: 16000 Hz stereo
    // becomes 8000 Hz mono, with two bytes from one sample to the next. The result tells the
    // caller to convert the PCM accordingly.
    EXPECT_EQ(codec.Init(config), kAudioResample);
    EXPECT_EQ(config.frequency, 8000);
    EXPECT_EQ(config.channels, 1);
    EXPECT_EQ(config.offset, 2);
    // The second Init with the corrected values releases the first codec object and configures.
    EXPECT_EQ(codec.Init(config), kAudioOk);
}

TEST(Wrapper, TheWrapperOwnedBufferGrowsForALongerInput)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::G711ADecoder, 8000, 1, 64000, 100);
    config.alloc_mode = kAllocByWrapper;
    ASSERT_EQ(codec.Init(config), kAudioOk);
    // 100 bytes of G.711 decode to 200 bytes of PCM, so the buffer has ten bytes more than that.
    EXPECT_EQ(config.outlen, 210u);
    AudioOutBuf out;
    out.data = config.outbuf;
    const Bytes codes(1000, 0xD5);
    AudioInBuf in{.data = codes.data(), .datalen = 1000};
    // 1000 codes need 2000 bytes, which do not fit into 210.
    ASSERT_EQ(Audio_Codec_Main(&codec.Handle(), &in, &out), kAudioNewBuffer);
    // `config` is not passed to this call, so its `outbuf` keeps the old address. After growth the
    // caller has to go by `out.data`.
    EXPECT_NE(out.data, config.outbuf);
    EXPECT_EQ(out.datalen, 2000);
    uint8_t* const grown = out.data;
    in.datalen = 500;
    // 500 codes need 1000 bytes, which fit into the grown buffer, so neither the address nor the
    // plain success code changes.
    ASSERT_EQ(Audio_Codec_Main(&codec.Handle(), &in, &out), kAudioOk);
    EXPECT_EQ(out.data, grown);
    in.datalen = 0;
    EXPECT_EQ(Audio_Codec_Main(&codec.Handle(), &in, &out), kAudioNoInput);
}

TEST(Wrapper, ADecodersBufferHoldsAHundredFramesHoweverLongTheInput)
{
    // The size-checked decoders hand back what does not fit, and one call describes at most a hundred frames: a
    // 16 MiB input (a frame of some containers) asks for no more than that, not for a multiple of itself.
    struct Case {
        AUDIO_TYPE type;
        uint32_t hundredFrames; ///< Of the codec's largest PCM frame.
    };
    // The frames are 16-bit stereo: 1024 samples per channel make 4096 bytes for AAC, 1152 make
    // 4608 for the MPEG layers, and 5760, which is 120 ms at 48000 Hz, make 23040 for Opus.
    for (const Case c : {Case{AUDIO_TYPE::AacDecoder, 100 * 4096}, Case{AUDIO_TYPE::Mp3Decoder, 100 * 4608},
                         Case{AUDIO_TYPE::Mp2Decoder, 100 * 4608}, Case{AUDIO_TYPE::OpusDecoder, 100 * 23040}}) {
        Codec codec;
        AUDIO_CODEC_Config config = Config(c.type, 48000, 2, 0, 16u << 20);
        config.alloc_mode = kAllocByWrapper;
        ASSERT_EQ(codec.Init(config), kAudioOk) << int32_t(c.type);
        EXPECT_EQ(config.outlen, c.hundredFrames) << int32_t(c.type);
    }
}

TEST(Wrapper, ACallThatGrewTheBufferAndFailedLeavesNoStalePointer)
{
    // The long input grows the buffer, then the decoder refuses it: the caller keeps the pointer it had.
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::AacDecoder, 44100, 1, 64000, 16);
    config.alloc_mode = kAllocByWrapper;
    ASSERT_EQ(codec.Init(config), kAudioOk);
    // Init was told to expect 16 bytes of input, so 3000 bytes are far more than the first buffer
    // was sized for.
    const Bytes garbage(3000, 0xFF);
    AudioOutBuf out;
    out.data = config.outbuf;
    AudioInBuf in{.data = garbage.data(), .datalen = int32_t(garbage.size())};
    ASSERT_EQ(Audio_Codec_Main(&codec.Handle(), &in, &out), kAudioProcessFailed);
    // Puts the caller back where a failed call leaves it, knowing only the first address, which
    // the growth has replaced.
    out = {};
    out.data = config.outbuf;
    in.datalen = 8;
    // The result does not matter here, since eight bytes of garbage may or may not be accepted.
    // What counts is that the call replaces the old address.
    Audio_Codec_Main(&codec.Handle(), &in, &out);
    EXPECT_NE(out.data, config.outbuf);
}

TEST(Wrapper, SpeechEncodersRefuseACallOfMoreFramesThanTheListHolds)
{
    // As the other encoders do: a call that could complete a hundred and first frame is refused whole, so that the
    // frame list never falls short of the output.
    struct Case {
        AUDIO_TYPE type;
        int32_t frequency, bitrate;
        size_t frameBytes;
    };
    // The frame sizes are bytes of 16-bit mono PCM: 640 at 16000 Hz is 20 ms, 480 at 8000 Hz is 30
    // ms and 160 is 10 ms.
    for (const Case c : {Case{AUDIO_TYPE::G722Encoder, 16000, 64000, 640},
                         {AUDIO_TYPE::G7221Encoder, 16000, 24000, 640},
                         {AUDIO_TYPE::G7221Encoder, 32000, 48000, 1280},
                         {AUDIO_TYPE::G7231Encoder, 8000, 6300, 480},
                         {AUDIO_TYPE::G729Encoder, 8000, 8000, 160}}) {
        SCOPED_TRACE(int32_t(c.type));
        // Four seconds are enough for a hundred frames of every codec listed, the longest being 3
        // seconds, with PCM to spare for the extra sample.
        const Bytes pcm = Korvel::Testing::ToBytes(Korvel::Testing::SpeechLike(c.frequency, 4));
        const ByteView hundred = ByteView(pcm).first(100 * c.frameBytes);
        AudioOutBuf out;
        Bytes expected;
        {
            // A codec that has seen no other call gives the output to compare with.
            Codec fresh;
            AUDIO_CODEC_Config config = Config(c.type, c.frequency, 1, c.bitrate);
            ASSERT_EQ(fresh.Init(config), kAudioOk);
            ASSERT_EQ(fresh.Run(hundred, 1 << 16, out, expected, c.frequency), kAudioOk);
            ASSERT_EQ(out.framenum, 100);
        }
        Codec codec;
        AUDIO_CODEC_Config config = Config(c.type, c.frequency, 1, c.bitrate);
        ASSERT_EQ(codec.Init(config), kAudioOk);
        Bytes output;
        // One sample too many is enough for a refusal, although on a new codec it would not
        // complete another frame: for G.722 the 64,002 bytes are 100 frames and 2 bytes.
        EXPECT_EQ(codec.Run(ByteView(pcm).first(hundred.size() + 2), 1 << 16, out, output, c.frequency),
                  kAudioProcessFailed);
        ASSERT_EQ(codec.Run(hundred, 1 << 16, out, output, c.frequency), kAudioOk);
        // Equal output shows that the refused call left nothing behind in the encoder, neither PCM
        // nor changed state.
        EXPECT_TRUE(output == expected);
        uint32_t sum = 0;
        for (int32_t i = 0; i < out.framenum; ++i)
            sum += out.framelen[i];
        EXPECT_EQ(sum, uint32_t(out.datalen));
    }
}

TEST(Wrapper, AnotherTypeReplacesTheCodec)
{
    Codec codec;
    AUDIO_CODEC_Config aac = Config(AUDIO_TYPE::AacEncoder, 44100, 2, 128000);
    ASSERT_EQ(codec.Init(aac), kAudioOk);
    AUDIO_CODEC_Config mp2 = Config(AUDIO_TYPE::Mp2Encoder, 44100, 2, 128000);
    // No DeInit comes between the two calls: Init on a handle in use replaces its codec.
    ASSERT_EQ(codec.Init(mp2), kAudioOk);
    const char* version = nullptr;
    // The check compares the type in the configuration with the codec now in the handle. MP2
    // passes, AAC no longer does, and a type outside the range is told apart from a mere mismatch.
    EXPECT_EQ(Audio_Codec_Control(&codec.Handle(), kControlCheckRevision, &mp2, &version), kAudioOk);
    EXPECT_STREQ(version, "317878");
    EXPECT_EQ(Audio_Codec_Control(&codec.Handle(), kControlCheckRevision, &aac, &version), kAudioRevisionMismatch);
    AUDIO_CODEC_Config outside = mp2;
    outside.type = AUDIO_TYPE(70);
    EXPECT_EQ(Audio_Codec_Control(&codec.Handle(), kControlCheckRevision, &outside, &version), kAudioUnsupported);
}

TEST(Wrapper, ABitRateOfZeroIsCorrectedBeforeTheCodecDividesByIt)
{
    // The zeros that fill the capability lists are no rates: the codec is configured at the default one.
    for (AUDIO_CODEC_Config config :
         {Config(AUDIO_TYPE::G726Encoder, 8000, 1, 0), Config(AUDIO_TYPE::G726Decoder, 8000, 1, 0)}) {
        Codec codec;
        EXPECT_EQ(codec.Init(config), kAudioOk) << int(config.type);
        EXPECT_EQ(config.bitrate, 16000);
    }
}

TEST(Wrapper, DecodersSurviveDamagedStreams)
{
    using namespace Korvel::Testing;
    struct Stream {
        AUDIO_CODEC_Config config;
        Bytes intact;
    };
    AUDIO_CODEC_Config opus = Config(AUDIO_TYPE::OpusEncoder, 48000, 2, 32000);
    opus.frame_size = 200;
    opus.max_payload = 1024;
    opus.packet_head = 1;
    const Bytes packets = EncodeInCalls(opus, Tone(440, 48000, 1, 2), 3840).bytes;
    // The encoder's configuration now serves the decoder. `packet_head` stays set, so the decoder
    // expects the same headers that the encoder wrote.
    opus.type = AUDIO_TYPE::OpusDecoder;
    opus.inlen = 1000;
    const Stream streams[] = {
        {Config(AUDIO_TYPE::Mp2Decoder, 0, 0, 0, 1000), ReadFile(MakeMedia("mp2", ToneInput(1, 48000) + "-c:a mp2"))},
        {Config(AUDIO_TYPE::G726Decoder, 8000, 1, 24000, 1000),
         ReadFile(MakeMedia("g726", ToneInput(1) + "-c:a g726 -b:a 24k -f g726"))},
        {opus, packets},
        {Config(AUDIO_TYPE::G711UDecoder, 8000, 1, 64000, 1000), RandomBytes(20000)},
    };
    for (const Stream& stream : streams) {
        const Bytes& intact = stream.intact;
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            for (const int32_t allocMode : {kAllocByCaller, kAllocByWrapper}) {
                Codec codec;
                AUDIO_CODEC_Config config = stream.config;
                config.alloc_mode = allocMode;
                ASSERT_EQ(codec.Init(config), 0);
                Bytes buffer(config.outlen);
                AudioOutBuf out;
                out.data = allocMode == kAllocByWrapper ? config.outbuf : buffer.data();
                // Pieces of 997 bytes stay just below the input length of 1000 given to Init, and
                // they cut frames at arbitrary places. Whatever a call leaves over is not fed
                // again, because this test looks at results and bounds, not at the sound.
                for (const Bytes& piece : Pieces(Damaged(intact, seed), 997)) {
                    AudioInBuf in{.data = piece.data(), .datalen = int32_t(piece.size())};
                    const int32_t result = Audio_Codec_Main(&codec.Handle(), &in, &out);
                    // Damage in the stream is no error to the caller: the call still has to
                    // succeed, with or without a new buffer.
                    ASSERT_TRUE(result == kAudioOk || result == kAudioNewBuffer) << int(config.type) << " " << seed;
                    // The size of the caller's buffer is known and must hold. The wrapper's buffer
                    // may have grown to a size the test cannot see, so there only a wide limit
                    // applies.
                    ASSERT_LE(out.datalen, int32_t(allocMode == kAllocByWrapper ? 1 << 30 : buffer.size()));
                }
            }
        }
    }
}

TEST(Wrapper, TheSupportBannerCarriesItsFullWidthParentheses)
{
    testing::internal::CaptureStderr();
    Banner("OPUS", kBannerSupport);
    const std::string printed = testing::internal::GetCapturedStderr();
    // The banner goes to stderr, and its text is compared as printed, spelling included.
    EXPECT_TRUE(printed.starts_with("[OPUS] [supportting]:\n"));
    // The literal is split because a hexadecimal escape takes in every hex digit that follows:
    // unsplit, the 2 of "2.5ms" would become part of it.
    EXPECT_NE(printed.find("frame_size       : 25\xA3\xA8"
                           "2.5ms\xA3\xA9 50(5ms)"),
              std::string::npos);
    testing::internal::CaptureStderr();
    Banner("g7221_Dec", kBannerSupport);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("frequency: 16000 32000Hz"), std::string::npos);
}

} // namespace
} // namespace Korvel::AudioCodec
