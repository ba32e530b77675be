// Decoding speed of 44.1 kHz stereo AAC-LC, reported as a multiple of real time.
#include "aac/AacDecoderLibrary.h"
#include "support/Ffmpeg.h"

#include <benchmark/benchmark.h>

namespace Korvel::AudioCodec::Aac {
namespace {

using namespace Testing;

void DecodeStereo(benchmark::State& state)
{
    constexpr int kSeconds = 10;
    // Chords and noise bursts keep every tool busy: many spectral lines, short windows, stereo coding.
    const std::string path = MakeMedia(
        "aac", "-f lavfi -i \"aevalsrc=exprs='0.2*sin(2*PI*220*t)+0.1*sin(2*PI*1330*t)+0.2*lt(mod(t,0.37),0.03)*"
               "(random(0)-0.5)|0.2*sin(2*PI*330*t)+0.1*sin(2*PI*2770*t)+0.05*(random(1)-0.5)':s=44100:d=" +
                   std::to_string(kSeconds) + "\" -c:a aac -b:a 128k -f adts");
    const Bytes stream = ReadFile(path);
    std::vector<uint8_t> room(4096 * (stream.size() / 8 + 4));
    for (auto _ : state) {
        aacDecHandle* handle = nullptr;
        AAC_DEC_Create(&handle);
        AudioOutBuf out{};
        out.data = room.data();
        AAC_DEC_Decode(handle, stream.data(), int32_t(stream.size()), &out);
        benchmark::DoNotOptimize(out.datalen);
        AAC_DEC_Destroy(&handle);
    }
    state.counters["realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeStereo)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::AudioCodec::Aac
