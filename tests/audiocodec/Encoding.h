// Running PCM through an encoder of the wrapper in wrapper-owned buffers, keeping the frames as it cuts them.
#pragma once

#include "Codec.h"
#include "support/Input.h"
#include "support/Sound.h"

#include <gtest/gtest.h>

namespace Korvel::AudioCodec::Testing {

struct Encoded {
    Bytes bytes;
    std::vector<Bytes> frames; ///< As `framelen` cut them.
};

/// Keeps one call's output and its frames, checking that the frame list covers it exactly.
inline void Keep(Encoded& encoded, const AudioOutBuf& out)
{
    EXPECT_LE(out.framenum, kMaxFramesPerCall);
    size_t at = 0;
    for (int32_t i = 0; i < out.framenum; ++i) {
        encoded.frames.emplace_back(out.data + at, out.data + at + out.framelen[i]);
        at += out.framelen[i];
    }
    EXPECT_EQ(at, size_t(out.datalen));
    encoded.bytes.insert(encoded.bytes.end(), out.data, out.data + out.datalen);
}

/// Encodes `pcm` in calls of `call` bytes with alloc_mode 1, then ends the stream, so that the codec gives back
/// what it holds.
inline Encoded EncodeInCalls(AUDIO_CODEC_Config config, const Korvel::Testing::Pcm& pcm, size_t call)
{
    Encoded encoded;
    Codec codec;
    config.alloc_mode = kAllocByWrapper;
    config.inlen = uint32_t(call);
    EXPECT_EQ(codec.Init(config), 0);
    const Bytes bytes = Korvel::Testing::ToBytes(pcm);
    AudioOutBuf out;
    out.data = config.outbuf;
    for (const Bytes& piece : Korvel::Testing::Pieces(bytes, call)) {
        AudioInBuf in{.data = piece.data(),
                      .frequency = config.frequency,
                      .datalen = int32_t(piece.size()),
                      .depth = 16,
                      .offset = 2 * config.channels,
                      .channels = config.channels};
        const int32_t result = Audio_Codec_Main(&codec.Handle(), &in, &out);
        EXPECT_TRUE(result == kAudioOk || result == kAudioNewBuffer) << result;
        Keep(encoded, out);
    }
    const int32_t result = Audio_Codec_Flush(&codec.Handle(), &out);
    EXPECT_TRUE(result == kAudioOk || result == kAudioNewBuffer) << result;
    Keep(encoded, out);
    return encoded;
}

} // namespace Korvel::AudioCodec::Testing
