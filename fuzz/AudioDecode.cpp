// Every audio decoder through the codec wrapper, each with a plausible configuration taken from the first bytes,
// fed the rest in blocks. Each block is at most the input length the configuration sized the output for.
#include "FuzzInput.h"

#include "audiocodec/AudioCodec.h"

#include <vector>

using namespace Korvel::AudioCodec;

namespace {

struct Choice {
    AUDIO_TYPE type;
    int32_t frequencies[4];
    int32_t bitrates[4];
};

// clang-format off
constexpr Choice kDecoders[] = {
    {AUDIO_TYPE::G711ADecoder, {8000, 8000, 8000, 8000}, {64000, 64000, 64000, 64000}},
    {AUDIO_TYPE::G711UDecoder, {8000, 8000, 8000, 8000}, {64000, 64000, 64000, 64000}},
    {AUDIO_TYPE::G726Decoder, {8000, 8000, 8000, 8000}, {16000, 24000, 32000, 40000}},
    {AUDIO_TYPE::G729Decoder, {8000, 8000, 8000, 8000}, {8000, 8000, 8000, 8000}},
    {AUDIO_TYPE::G7231Decoder, {8000, 8000, 8000, 8000}, {5300, 6300, 6300, 5300}},
    {AUDIO_TYPE::G722Decoder, {16000, 16000, 16000, 16000}, {64000, 56000, 48000, 64000}},
    {AUDIO_TYPE::G7221Decoder, {16000, 16000, 32000, 32000}, {24000, 32000, 32000, 48000}},
    {AUDIO_TYPE::Mp2Decoder, {48000, 44100, 32000, 16000}, {64000, 128000, 192000, 32000}},
    {AUDIO_TYPE::Mp3Decoder, {44100, 48000, 22050, 8000}, {128000, 64000, 32000, 320000}},
    {AUDIO_TYPE::AacDecoder, {44100, 48000, 16000, 8000}, {64000, 128000, 32000, 16000}},
    {AUDIO_TYPE::OpusDecoder, {48000, 16000, 8000, 24000}, {32000, 64000, 16000, 12000}},
};
// clang-format on

constexpr int32_t kOpusFrameSizes[] = {25, 50, 100, 200, 400, 600};
constexpr size_t kMaxInput = 64 * 1024;
constexpr int kMaxCalls = 256;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;
    Korvel::Fuzzing::FuzzInput input(data, size);
    const Choice& choice = input.Pick(kDecoders);
    const uint8_t rates = input.Byte();
    const uint8_t flags = input.Byte();
    const uint16_t blockSeed = input.Word();

    AUDIO_CODEC_Config config{};
    config.type = choice.type;
    config.frequency = choice.frequencies[rates & 3];
    config.channels = (flags & 1) ? 2 : 1;
    if (choice.type != AUDIO_TYPE::Mp2Decoder && choice.type != AUDIO_TYPE::Mp3Decoder &&
        choice.type != AUDIO_TYPE::AacDecoder && choice.type != AUDIO_TYPE::OpusDecoder)
        config.channels = 1;
    config.depth = 16;
    config.offset = 2 * config.channels;
    config.bitrate = choice.bitrates[(rates >> 2) & 3];
    config.alloc_mode = (flags & 2) ? kAllocByWrapper : kAllocByCaller;
    config.inlen = 1 + blockSeed % 4096;
    config.code_format = (flags >> 2) & 1;
    config.standard = (flags >> 3) & 1;
    config.packet_head = (flags >> 4) & 1;
    config.profile = (flags >> 5) & 1;
    config.frame_size = kOpusFrameSizes[(rates >> 4) % 6];
    config.bandwidth = choice.type == AUDIO_TYPE::G7221Decoder ? (config.frequency == 32000 ? 14000 : 7000) : 5;

    Audio_Handle* handle = nullptr;
    if (Audio_Codec_Create(&handle) != kAudioOk)
        return 0;
    if (Audio_Codec_Init(&handle, &config) == kAudioOk) {
        // A codec that names no output size leaves the caller's buffer to the caller: give it room for the most
        // samples that its shortest frames could carry.
        const size_t roomSize = config.outlen != 0 ? config.outlen : size_t(config.inlen) * 256 + 65536;
        std::vector<uint8_t> room(config.alloc_mode == kAllocByCaller ? roomSize : 0);
        for (int call = 0; call < kMaxCalls && input.RestSize() > 0; ++call) {
            size_t length = 0;
            const uint8_t* block = input.Take(config.inlen, &length);
            AudioInBuf in{.data = block,
                          .frequency = config.frequency,
                          .datalen = int32_t(length),
                          .depth = 16,
                          .offset = config.offset,
                          .channels = config.channels};
            AudioOutBuf out{};
            out.data = config.alloc_mode == kAllocByCaller ? room.data() : config.outbuf;
            const int32_t result = Audio_Codec_Main(&handle, &in, &out);
            if ((result == kAudioOk || result == kAudioNewBuffer) && out.data && out.datalen > 0)
                Korvel::Fuzzing::Touch(out.data, size_t(out.datalen));
        }
    }
    Audio_Codec_DeInit(&handle);
    return 0;
}
