// The real-time factor of each audio codec of the wrapper: seconds of sound coded, or decoded, per second of CPU.
// Each encoder takes speech-like sound at its own rate in calls of 20 ms; its decoder takes the encoder's frames
// back one at a time.   codec_realtime [SECONDS]
#include "audiocodec/AudioCodec.h"
#include "support/Sound.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace Korvel::AudioCodec {
namespace {

struct CodecCase {
    const char* name;
    AUDIO_TYPE encoder;
    int32_t frequency;
    int32_t channels;
    int32_t bitrate;
};

constexpr CodecCase kCodecs[] = {
    {"G.711 A-law", AUDIO_TYPE::G711AEncoder, 8000, 1, 64000},
    {"G.711 mu-law", AUDIO_TYPE::G711UEncoder, 8000, 1, 64000},
    {"G.726 32 kbit/s", AUDIO_TYPE::G726Encoder, 8000, 1, 32000},
    {"G.729", AUDIO_TYPE::G729Encoder, 8000, 1, 8000},
    {"G.723.1 6.3 kbit/s", AUDIO_TYPE::G7231Encoder, 8000, 1, 6300},
    {"G.722", AUDIO_TYPE::G722Encoder, 16000, 1, 64000},
    {"G.722.1 24 kbit/s", AUDIO_TYPE::G7221Encoder, 16000, 1, 24000},
    {"MP2 stereo", AUDIO_TYPE::Mp2Encoder, 48000, 2, 192000},
    {"MP3 stereo", AUDIO_TYPE::Mp3Encoder, 44100, 2, 128000},
    {"AAC stereo", AUDIO_TYPE::AacEncoder, 44100, 2, 128000},
    {"Opus stereo", AUDIO_TYPE::OpusEncoder, 48000, 2, 64000},
};

double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/// A handle in wrapper-owned buffers, released at the end of its scope.
class Handle {
public:
    Handle(AUDIO_CODEC_Config config) : m_config(config)
    {
        m_config.alloc_mode = kAllocByWrapper;
        Audio_Codec_Create(&m_handle);
        m_ok = Audio_Codec_Init(&m_handle, &m_config) == 0;
        m_out.data = m_config.outbuf;
    }
    ~Handle() { Audio_Codec_DeInit(&m_handle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool Ok() const { return m_ok; }

    /// Runs `length` bytes through; false on an error. The output stays in Out() until the next call.
    bool Call(const uint8_t* data, int32_t length)
    {
        AudioInBuf in{.data = data,
                      .frequency = m_config.frequency,
                      .datalen = length,
                      .depth = 16,
                      .offset = 2 * m_config.channels,
                      .channels = m_config.channels};
        const int32_t result = Audio_Codec_Main(&m_handle, &in, &m_out);
        return result == kAudioOk || result == kAudioNewBuffer;
    }

    const AudioOutBuf& Out() const { return m_out; }

private:
    AUDIO_CODEC_Config m_config;
    Audio_Handle* m_handle = nullptr;
    AudioOutBuf m_out;
    bool m_ok = false;
};

AUDIO_CODEC_Config ConfigOf(const CodecCase& codec, AUDIO_TYPE type, uint32_t inlen)
{
    return {.type = type,
            .frequency = codec.frequency,
            .channels = codec.channels,
            .depth = 16,
            .offset = 2 * codec.channels,
            .bitrate = codec.bitrate,
            .inlen = inlen};
}

/// Encodes and decodes `seconds` of sound; prints both factors, or why there are none.
void Measure(const CodecCase& codec, double seconds)
{
    Testing::Pcm mono = Testing::SpeechLike(codec.frequency, seconds);
    Testing::Pcm pcm;
    pcm.reserve(mono.size() * size_t(codec.channels));
    for (int16_t sample : mono)
        pcm.insert(pcm.end(), size_t(codec.channels), sample);
    const Bytes bytes = Testing::ToBytes(pcm);
    const size_t call = size_t(codec.frequency / 50 * codec.channels * 2);

    std::vector<Bytes> frames;
    double encodeCpu = 0;
    {
        Handle encoder(ConfigOf(codec, codec.encoder, uint32_t(call)));
        if (!encoder.Ok()) {
            std::printf("| %s | encoder not configured | |\n", codec.name);
            return;
        }
        const double start = CpuSeconds();
        for (size_t at = 0; at + call <= bytes.size(); at += call) {
            if (!encoder.Call(bytes.data() + at, int32_t(call))) {
                std::printf("| %s | encoding failed | |\n", codec.name);
                return;
            }
            const AudioOutBuf& out = encoder.Out();
            for (int32_t i = 0, offset = 0; i < out.framenum; offset += int32_t(out.framelen[i]), ++i)
                frames.emplace_back(out.data + offset, out.data + offset + out.framelen[i]);
        }
        encodeCpu = CpuSeconds() - start;
    }

    size_t largest = 1;
    for (const Bytes& frame : frames)
        largest = std::max(largest, frame.size());
    Handle decoder(ConfigOf(codec, AUDIO_TYPE(int32_t(codec.encoder) + 1), uint32_t(largest)));
    double decodeCpu = 0;
    bool decoded = decoder.Ok() && !frames.empty();
    const double start = CpuSeconds();
    for (size_t i = 0; decoded && i < frames.size(); ++i) {
        for (size_t at = 0; decoded && at < frames[i].size();) {
            decoded = decoder.Call(frames[i].data() + at, int32_t(frames[i].size() - at));
            const int32_t left = decoder.Out().leftlen;
            // What the decoder did not take is fed again; a call that takes nothing ends the frame.
            at = left > 0 && size_t(left) < frames[i].size() - at ? frames[i].size() - size_t(left) : frames[i].size();
        }
    }
    decodeCpu = CpuSeconds() - start;
    char decodeText[32] = "decoding failed";
    if (decoded)
        std::snprintf(decodeText, sizeof decodeText, "%.0f", seconds / decodeCpu);
    std::printf("| %s | %.0f | %s |\n", codec.name, seconds / encodeCpu, decodeText);
}

} // namespace
} // namespace Korvel::AudioCodec

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    std::printf("| codec | encode, x real time | decode, x real time |\n|---|---|---|\n");
    for (const auto& codec : Korvel::AudioCodec::kCodecs)
        Korvel::AudioCodec::Measure(codec, seconds);
    return 0;
}
