// Every codec with the wrapper owning the output buffer (alloc_mode 1), fed calls that grow and shrink: the buffer
// grows to what the codec writes, and the output is that of calls of one size. Run under the address sanitizer, an
// undersized buffer is an invalid write.

#include "Encoding.h"
#include "support/Input.h"
#include "support/Sound.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;
using Korvel::Testing::Pcm;

struct Case {
    const char* name;
    AUDIO_CODEC_Config encoder; ///< The decoders are fed what this encoder makes.
    int32_t frameBytes;         ///< Of PCM for the encoder; the calls are measured in it.
};

AUDIO_CODEC_Config Opus()
{
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::OpusEncoder, 48000, 2, 64000);
    config.frame_size = 200;
    config.max_payload = 1024;
    config.packet_head = 1;
    return config;
}

AUDIO_CODEC_Config G7221(int32_t frequency, int32_t bitrate, int32_t byteOrder)
{
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::G7221Encoder, frequency, 1, bitrate);
    config.code_format = byteOrder;
    return config;
}

AUDIO_CODEC_Config G729(int32_t dtx)
{
    AUDIO_CODEC_Config config = Config(AUDIO_TYPE::G729Encoder, 8000, 1, 8000);
    config.dtx = dtx;
    return config;
}

const Case kCases[] = {
    {"G711A", Config(AUDIO_TYPE::G711AEncoder, 8000, 1, 64000), 160},
    {"G711U", Config(AUDIO_TYPE::G711UEncoder, 8000, 1, 64000), 160},
    {"G726", Config(AUDIO_TYPE::G726Encoder, 8000, 1, 16000), 160},
    {"G729", G729(0), 160},
    {"G729Dtx", G729(1), 160},
    {"G7231", Config(AUDIO_TYPE::G7231Encoder, 8000, 1, 5300), 480},
    {"G722", Config(AUDIO_TYPE::G722Encoder, 16000, 1, 64000), 640},
    {"G7221At16k", G7221(16000, 16000, 0), 640},
    {"G7221At32k", G7221(32000, 48000, 1), 1280},
    {"Mp2", Config(AUDIO_TYPE::Mp2Encoder, 48000, 2, 128000), 4608},
    {"Mp3", Config(AUDIO_TYPE::Mp3Encoder, 44100, 2, 128000), 4608},
    {"Aac", Config(AUDIO_TYPE::AacEncoder, 44100, 2, 128000), 4096},
    {"Opus", Opus(), 3840},
};

/// Call lengths around frames of `frameBytes`, in whole units of `unit` bytes: a small first call, which sizes the
/// buffer, then longer and shorter ones, none of more than a hundred frames.
std::vector<size_t> GrowingAndShrinking(int32_t frameBytes, size_t unit)
{
    const size_t frame = size_t(frameBytes);
    std::vector<size_t> calls = {frame / 3 + 1, 2 * frame + 7, frame, 9 * frame + 1, frame / 2, 30 * frame + 3, 3,
                                 97 * frame,    5 * frame};
    for (size_t& call : calls)
        call = std::max(call / unit, size_t(1)) * unit;
    return calls;
}

/// Runs `input` through the codec of `config` in calls of the lengths given (taken in turn), keeping the frames, and
/// feeds again what a size-checked decoder hands back.
Encoded RunInCalls(AUDIO_CODEC_Config config, ByteView input, const std::vector<size_t>& calls)
{
    Encoded result;
    Codec codec;
    config.alloc_mode = kAllocByWrapper;
    config.inlen = uint32_t(calls.front());
    EXPECT_EQ(codec.Init(config), kAudioOk);
    AudioOutBuf out;
    out.data = config.outbuf;
    for (size_t at = 0, i = 0; at < input.size(); ++i) {
        const size_t length = std::min(calls[i % calls.size()], input.size() - at);
        AudioInBuf in{.data = input.data() + at,
                      .frequency = config.frequency,
                      .datalen = int32_t(length),
                      .depth = 16,
                      .offset = 2 * config.channels,
                      .channels = config.channels};
        const int32_t code = Audio_Codec_Main(&codec.Handle(), &in, &out);
        if (code != kAudioOk && code != kAudioNewBuffer) {
            ADD_FAILURE() << "call " << i << " of " << length << " bytes: " << code;
            return result;
        }
        // An encoder's frame list is how its output is cut into frames, so it must cover the output exactly.
        if (IsDecoderType(config.type))
            result.bytes.insert(result.bytes.end(), out.data, out.data + out.datalen);
        else
            Keep(result, out);
        const size_t left = size_t(std::clamp(out.leftlen, 0, int32_t(length)));
        if (left == length && out.datalen == 0) {
            ADD_FAILURE() << "call " << i << " took nothing";
            return result;
        }
        at += length - left;
    }
    if (!IsDecoderType(config.type)) {
        EXPECT_GE(Audio_Codec_Flush(&codec.Handle(), &out), 0);
        Keep(result, out);
    }
    return result;
}

TEST(GrowingBuffer, EveryCodecWritesWithinTheBufferItGrewAndCodesAsInEvenCalls)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const AUDIO_CODEC_Config& encoder = c.encoder;
        const Pcm sound = Korvel::Testing::SpeechLike(encoder.frequency, 4);
        Pcm interleaved;
        for (int16_t sample : sound)
            interleaved.insert(interleaved.end(), size_t(encoder.channels), sample);
        const Bytes pcm = Korvel::Testing::ToBytes(interleaved);

        const std::vector<size_t> even = {4 * size_t(c.frameBytes)};
        const Encoded coded = RunInCalls(encoder, pcm, even);
        ASSERT_FALSE(coded.bytes.empty());
        const Bytes grown = RunInCalls(encoder, pcm, GrowingAndShrinking(c.frameBytes, 2 * encoder.channels)).bytes;
        EXPECT_TRUE(grown == coded.bytes) << grown.size() << " bytes, not " << coded.bytes.size();

        AUDIO_CODEC_Config decoder = encoder;
        decoder.type = AUDIO_TYPE(int32_t(encoder.type) + 1);
        const int32_t codedFrame = int32_t(coded.frames.front().size());
        ASSERT_GT(codedFrame, 0);
        const Encoded decoded = RunInCalls(decoder, coded.bytes, {4 * size_t(codedFrame)});
        ASSERT_FALSE(decoded.bytes.empty());
        const Bytes regrown = RunInCalls(decoder, coded.bytes, GrowingAndShrinking(codedFrame, 1)).bytes;
        EXPECT_TRUE(regrown == decoded.bytes) << regrown.size() << " bytes, not " << decoded.bytes.size();
    }
}

} // namespace
} // namespace Korvel::AudioCodec
