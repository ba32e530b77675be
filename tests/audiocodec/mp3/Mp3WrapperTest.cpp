#include "audiocodec/Encoding.h"
#include "common/MpegAudio.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <numeric>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using Korvel::Testing::Pcm;

/// Feeds `input` in pieces of `piece` bytes through a codec configured as the conversion service does: the wrapper
/// owns the output buffer, sized for the first piece, and replaces it when a piece is longer.
Bytes RunOwned(AUDIO_CODEC_Config config, ByteView input, size_t piece, int32_t frequency, int32_t channels)
{
    Codec codec;
    config.alloc_mode = kAllocByWrapper;
    config.inlen = uint32_t(std::min(piece, input.size()) / 2);
    EXPECT_EQ(codec.Init(config), 0);
    uint8_t* buffer = config.outbuf;
    Bytes all;
    for (size_t at = 0; at < input.size(); at += piece) {
        const ByteView part = Slice(input, at, piece);
        AudioInBuf in{.data = part.data(),
                      .frequency = frequency,
                      .datalen = int32_t(part.size()),
                      .depth = 16,
                      .offset = 2 * channels,
                      .channels = channels};
        AudioOutBuf out;
        out.data = buffer;
        const int32_t result = Audio_Codec_Main(&codec.Handle(), &in, &out);
        EXPECT_TRUE(result == kAudioOk || result == kAudioNewBuffer) << result;
        buffer = out.data;
        EXPECT_EQ(std::accumulate(out.framelen, out.framelen + std::min(out.framenum, kMaxFramesPerCall), 0u),
                  uint32_t(out.datalen));
        all.insert(all.end(), out.data, out.data + out.datalen);
    }
    return all;
}

TEST(Mp3Wrapper, EncodesAndDecodesThroughItsAdapters)
{
    const Pcm pcm = Korvel::Testing::Tone(1000, 44100, 2, 2, 8000);
    const Bytes coded =
        RunOwned(Config(AUDIO_TYPE::Mp3Encoder, 44100, 2, 128000), Korvel::Testing::ToBytes(pcm), 4608, 44100, 2);
    ASSERT_GT(coded.size(), 30000u);
    EXPECT_EQ(Korvel::Testing::ToHex(ByteView(coded).first(4)), "FF FB 90 84");

    const std::string path = Korvel::Testing::TempFile("wrapped.mp3", coded);
    const Pcm expected = Korvel::Testing::DecodeSound(path);
    EXPECT_NEAR(20 * std::log10(Korvel::Testing::Rms(expected) / Korvel::Testing::Rms(pcm)), 0, 0.5);

    // Our decoder through the wrapper, in the pieces a demultiplexer hands out and in odd ones.
    const AUDIO_CODEC_Config decoder = Config(AUDIO_TYPE::Mp3Decoder, 44100, 2, 0);
    const Pcm decoded = Korvel::Testing::ToPcm(RunOwned(decoder, coded, 418, 0, 0));
    // ffmpeg also decodes what there is of the cut last frame.
    ASSERT_EQ(decoded.size(), expected.size() - 2304);
    EXPECT_LE(Korvel::Testing::LargestDifference(decoded, expected), 2);
    EXPECT_EQ(Korvel::Testing::ToPcm(RunOwned(decoder, coded, 1001, 0, 0)), decoded);

    // And into the caller's buffer.
    Codec codec;
    AUDIO_CODEC_Config callers = decoder;
    ASSERT_EQ(codec.Init(callers), 0);
    AudioOutBuf out;
    Bytes output;
    ASSERT_EQ(codec.Run(coded, coded.size() * 16, out, output), 0);
    EXPECT_EQ(Korvel::Testing::ToPcm(output), decoded);
    EXPECT_EQ(out.frequency, 44100);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.framenum, int32_t(decoded.size() / 2304));
}

TEST(Mp3Wrapper, OutputFitsItsBufferWhenNoiseDrainsTheReservoir)
{
    // Silence fills the bit reservoir; loud noise after it spends the reservoir in the frames that follow, more
    // than one call's frames would carry at a low bit rate.
    Pcm pcm(44100, 0);
    uint32_t seed = 7;
    for (int i = 0; i < 44100; ++i) {
        seed = seed * 1103515245u + 12345u;
        pcm.push_back(int16_t(seed >> 16));
    }
    const Bytes input = Korvel::Testing::ToBytes(pcm);
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::Mp3Encoder, 44100, 1, 56000, 2048);
    config.alloc_mode = kAllocByWrapper;
    ASSERT_EQ(codec.Init(config), 0);
    for (size_t at = 0; at + 2048 <= input.size(); at += 2048) {
        AudioInBuf in{
            .data = input.data() + at, .frequency = 44100, .datalen = 2048, .depth = 16, .offset = 2, .channels = 1};
        AudioOutBuf out;
        out.data = config.outbuf;
        ASSERT_EQ(Audio_Codec_Main(&codec.Handle(), &in, &out), kAudioOk);
        ASSERT_LE(uint32_t(out.datalen), config.outlen) << at;
    }
}

struct EndCase {
    int32_t frequency;
    int32_t channels;
    int32_t bitrate;
    int32_t standard; ///< 3: no bit reservoir.
};

class Mp3EndOfInput : public testing::TestWithParam<EndCase> {};

TEST_P(Mp3EndOfInput, ReleasesTheLastFrameWholeBeforeATag)
{
    const EndCase& c = GetParam();
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::Mp3Encoder, c.frequency, c.channels, c.bitrate);
    config.standard = c.standard;
    // Speech leaves bits over in its pauses, which the reservoir holds back; the length is no whole frame.
    const Pcm mono = Korvel::Testing::SpeechLike(c.frequency, 1.37);
    Pcm pcm;
    for (int16_t sample : mono)
        pcm.insert(pcm.end(), size_t(c.channels), sample);
    Bytes stream = EncodeInCalls(config, pcm, size_t(c.channels) * 2 * 1000).bytes;

    // Walking the headers lands exactly on the end: no frame is cut.
    size_t frames = 0;
    size_t at = 0;
    uint32_t samplesPerFrame = 0;
    while (at < stream.size()) {
        const auto header = ReadMpegAudioHeader(ByteView(stream).subspan(at));
        ASSERT_TRUE(header && header->FrameSize() > 0) << "at " << at << " of " << stream.size();
        samplesPerFrame = header->SamplesPerFrame();
        at += header->FrameSize();
        ++frames;
    }
    EXPECT_EQ(at, stream.size());
    EXPECT_EQ(frames, (mono.size() + samplesPerFrame - 1) / samplesPerFrame) << "the partial last frame is coded";

    // A cut frame would run into the tag, which ffmpeg reports.
    const Bytes tag = [] {
        Bytes bytes(128, 0);
        bytes[0] = 'T', bytes[1] = 'A', bytes[2] = 'G';
        return bytes;
    }();
    stream.insert(stream.end(), tag.begin(), tag.end());
    const Pcm decoded = Korvel::Testing::Channel(
        Korvel::Testing::DecodeSound(Korvel::Testing::TempFile("ended.mp3", stream), "-xerror"), c.channels, 0);
    EXPECT_NEAR(double(decoded.size()), double(mono.size()), samplesPerFrame);
}

INSTANTIATE_TEST_SUITE_P(, Mp3EndOfInput,
                         testing::Values(EndCase{44100, 2, 128000, 0}, EndCase{8000, 1, 8000, 0},
                                         EndCase{22050, 1, 32000, 0}, EndCase{48000, 2, 64000, 0},
                                         EndCase{48000, 1, 32000, 0}, EndCase{32000, 1, 48000, 3}),
                         [](const auto& info) {
                             return std::to_string(info.param.frequency) + "Hz" +
                                    std::to_string(info.param.bitrate / 1000) + "kbps" +
                                    (info.param.standard == 3 ? "WithoutReservoir" : "");
                         });

TEST(Mp3Wrapper, AsksForResamplingAtARateItCannotCode)
{
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::Mp3Encoder, 96000, 2, 128000);
    EXPECT_EQ(codec.Init(config), kAudioResample);
    EXPECT_NE(config.frequency, 96000);
}

#if !defined(__SANITIZE_ADDRESS__)
/// Bytes of address space that the process holds now.
uint64_t AddressSpaceInUse()
{
    uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}
#endif

#if !defined(__SANITIZE_ADDRESS__)
/// The scenario of the test below; its exit code says which step went wrong.
[[noreturn]] void GrowBeyondTheAddressSpace()
{
    // 8 kHz at 8 kbit/s: 72-byte frames of 1152 bytes of PCM, more than the size query allows for 4096 bytes.
    const Bytes coded = RunOwned(Config(AUDIO_TYPE::Mp3Encoder, 8000, 1, 8000),
                                 Korvel::Testing::ToBytes(Korvel::Testing::Tone(440, 8000, 20)), 2304, 8000, 1);
    Codec codec;
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::Mp3Decoder, 8000, 1, 0, 4096);
    config.alloc_mode = kAllocByWrapper;
    if (coded.size() < 16000 || codec.Init(config) != kAudioOk)
        std::_Exit(2);
    // The whole stream asks for a larger buffer, which the address-space limit refuses: in a fresh process no freed
    // block can hold it, and a block of its size is mapped on its own.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlimit original = limit;
    limit.rlim_cur = AddressSpaceInUse() + (64u << 10);
    setrlimit(RLIMIT_AS, &limit);
    AudioOutBuf out;
    AudioInBuf in{.data = coded.data(), .datalen = int32_t(coded.size())};
    const int32_t grown = Audio_Codec_Main(&codec.Handle(), &in, &out);
    setrlimit(RLIMIT_AS, &original);
    if (grown != kAudioNoInput)
        std::_Exit(3);
    // The buffer stays as Init made it, and so must the room that the decoder fills.
    out = {};
    in.datalen = 4096;
    if (Audio_Codec_Main(&codec.Handle(), &in, &out) != kAudioOk || out.datalen <= 0)
        std::_Exit(4);
    std::_Exit(uint32_t(out.datalen) <= config.outlen && out.leftlen > 0 ? 0 : 5);
}
#endif

TEST(Mp3Wrapper, ABufferThatCouldNotGrowKeepsTheDecoderWithinTheOldOne)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit leaves";
#else
    // A fresh process: the test binary runs again for this test alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(GrowBeyondTheAddressSpace(), testing::ExitedWithCode(0), "");
#endif
}

TEST(Mp3Wrapper, InitFailsWhenTheEncoderRefusesWhatTheCorrectionLetThrough)
{
    // The correction's lists accept 0 for the rate and the channels; the encoder codes neither.
    for (const auto& [frequency, channels] : {std::pair{0, 2}, std::pair{44100, 0}}) {
        Codec codec;
        AUDIO_CODEC_Config config = Config(AUDIO_TYPE::Mp3Encoder, frequency, channels, 128000);
        config.offset = 4;
        EXPECT_EQ(codec.Init(config), kAudioConfigFailed) << frequency << " Hz, " << channels << " channels";
    }
}

} // namespace
} // namespace Korvel::AudioCodec
