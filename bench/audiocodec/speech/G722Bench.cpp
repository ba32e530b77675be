// Speed of the G.722 and G.722.1 sub-libraries on one core. The "realtime" counter is seconds of audio coded per
// second: decoders should reach 200 and encoders 30.
#include "g722/Sublib.h"
#include "g7221/Sublib.h"
#include "support/Sound.h"

#include <benchmark/benchmark.h>

namespace Korvel::AudioCodec {
namespace {

using namespace Testing;

// Times complete encode and decode passes over ten seconds of synthetic speech; creating,
// configuring and destroying the handle is part of each pass. The encode helpers serve twice: as
// the timed work of the encoder benchmarks, and untimed to make the decoders' input. Both
// directions need the same configuration, which Param supplies for G.722.1 and an equal mode value
// for G.722.
constexpr double kSeconds = 10;

// Call it after the loop, when the iteration count is final: 3 iterations in 1.5 s read 30 / 1.5 =
// 20.
void CountRealTime(benchmark::State& state)
{
    state.counters["realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

Bytes EncodeG722(const Bytes& pcm)
{
    G722_EncHandle* handle = nullptr;
    const int32_t mode = 1;
    G722_ENC_Create(&handle);
    G722_ENC_Config(&mode, &handle);
    // The copy is made on each call, so the encoder benchmark times it too.
    Bytes input = pcm;
    // Four bytes of PCM become one byte of code, so ten seconds, 320000 bytes, need 80000; the
    // other 160 are spare.
    Bytes out(pcm.size() / 4 + 160);
    AudioInBuf in{input.data(), 16000, int32_t(input.size()), 16, 2, 1};
    uint32_t length = 0;
    G722_ENC_Encode(handle, &in, out.data(), &length);
    G722_ENC_Destroy(&handle);
    // Cuts the buffer to the length the encoder reported; the decoder benchmark takes its input
    // length from this size.
    out.resize(length);
    return out;
}

void G722Encode(benchmark::State& state)
{
    const Bytes pcm = ToBytes(SpeechLike(16000, kSeconds));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeG722(pcm));
    CountRealTime(state);
}
BENCHMARK(G722Encode)->Unit(benchmark::kMillisecond);

void G722Decode(benchmark::State& state)
{
    const Bytes codes = EncodeG722(ToBytes(SpeechLike(16000, kSeconds)));
    // The reverse of the encoder's 4 to 1: 80000 bytes of code give 320000 of PCM.
    Bytes pcm(codes.size() * 4);
    for (auto _ : state) {
        G722_DecHandle* handle = nullptr;
        const int32_t mode = 1;
        G722_DEC_Create(&handle);
        G722_DEC_Reset(&mode, &handle);
        AudioOutBuf out{pcm.data()};
        G722_DEC_Decode(handle, codes.data(), int32_t(codes.size()), &out);
        G722_DEC_Destroy(&handle);
        benchmark::DoNotOptimize(pcm.data());
    }
    CountRealTime(state);
}
BENCHMARK(G722Decode)->Unit(benchmark::kMillisecond);

// The bandwidth follows the sampling rate: 7000 Hz at 16000, 14000 at any other. Fields are filled
// by position, so the order here must stay that of G7221_Param.
G7221_Param Param(int32_t frequency, int32_t bitrate)
{
    return {bitrate, frequency == 16000 ? 7000 : 14000, 0, frequency};
}

Bytes EncodeG7221(const Bytes& pcm, int32_t frequency, int32_t bitrate)
{
    G7221_EncHandle* handle = nullptr;
    const G7221_Param param = Param(frequency, bitrate);
    G7221_ENC_Create(&handle);
    G7221_ENC_Config(&param, &handle);
    Bytes input = pcm;
    // As large as the PCM, which is ample: at 24000 bit/s ten seconds code to about 30000 bytes
    // against 320000 here.
    Bytes out(pcm.size());
    AudioInBuf in{input.data(), frequency, int32_t(input.size()), 16, 2, 1};
    uint32_t length = 0;
    G7221_ENC_Encode(handle, &in, out.data(), &length);
    // Takes the handle itself, where the G.722 call takes its address.
    G7221_ENC_Destroy(handle);
    out.resize(length);
    return out;
}

void G7221Encode(benchmark::State& state)
{
    const int32_t frequency = int32_t(state.range(0));
    const int32_t bitrate = int32_t(state.range(1));
    const Bytes pcm = ToBytes(SpeechLike(frequency, kSeconds));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeG7221(pcm, frequency, bitrate));
    CountRealTime(state);
}
BENCHMARK(G7221Encode)->Args({16000, 24000})->Args({32000, 48000})->Unit(benchmark::kMillisecond);

void G7221Decode(benchmark::State& state)
{
    const int32_t frequency = int32_t(state.range(0));
    const int32_t bitrate = int32_t(state.range(1));
    Bytes coded = EncodeG7221(ToBytes(SpeechLike(frequency, kSeconds)), frequency, bitrate);
    // Two bytes a sample: 320000 bytes at 16000 Hz, 640000 at 32000 Hz.
    Bytes pcm(size_t(frequency * kSeconds * 2));
    const G7221_Param param = Param(frequency, bitrate);
    for (auto _ : state) {
        G7221_DecHandle* handle = nullptr;
        G7221_DEC_Create(&handle);
        G7221_DEC_Reset(&param, &handle);
        AudioOutBuf out{pcm.data()};
        G7221_DEC_Decode(handle, coded.data(), int32_t(coded.size()), &out);
        G7221_DEC_Destroy(handle);
        benchmark::DoNotOptimize(pcm.data());
    }
    CountRealTime(state);
}
BENCHMARK(G7221Decode)->Args({16000, 24000})->Args({32000, 48000})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::AudioCodec
