// Driving a codec handle of the wrapper from a test.
#pragma once

#include "audiocodec/AudioCodec.h"
#include "common/Bytes.h"

#include <memory>

namespace Korvel::AudioCodec::Testing {

/// A handle that is released at the end of the test.
class Codec {
public:
    Codec() { Audio_Codec_Create(&m_handle); }
    ~Codec() { Audio_Codec_DeInit(&m_handle); }
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    int32_t Init(AUDIO_CODEC_Config& config) { return Audio_Codec_Init(&m_handle, &config); }

    /// One Main call over `input` into a caller's buffer of `room` bytes; the output is cut to `datalen`.
    int32_t Run(ByteView input, size_t room, AudioOutBuf& out, Bytes& output, int32_t frequency = 8000,
                int32_t channels = 1)
    {
        output.assign(room, 0);
        AudioInBuf in{.data = input.data(),
                      .frequency = frequency,
                      .datalen = int32_t(input.size()),
                      .depth = 16,
                      .offset = 2 * channels,
                      .channels = channels};
        out.data = output.data();
        const int32_t result = Audio_Codec_Main(&m_handle, &in, &out);
        output.resize(result == 0 ? size_t(out.datalen) : 0);
        return result;
    }

    Audio_Handle*& Handle() { return m_handle; }

private:
    Audio_Handle* m_handle = nullptr;
};

inline AUDIO_CODEC_Config Config(AUDIO_TYPE type, int32_t frequency, int32_t channels, int32_t bitrate,
                                 uint32_t inlen = 4096)
{
    return {.type = type,
            .frequency = frequency,
            .channels = channels,
            .depth = 16,
            .offset = 2 * channels,
            .bitrate = bitrate,
            .alloc_mode = kAllocByCaller,
            .inlen = inlen};
}

} // namespace Korvel::AudioCodec::Testing
