// Decoding and encoding speed of 44.1 kHz stereo, as a multiple of real time per core.
#include "mp3/Encoder.h"
#include "mp3/StreamDecoder.h"
#include "support/Ffmpeg.h"

#include <benchmark/benchmark.h>

namespace Korvel::AudioCodec::Mp3 {
namespace {

using namespace Testing;

// Decodes a generated MP3 and encodes the same music from PCM, each pass with a fresh codec
// object, so no state is carried over and construction is timed too. The media is prepared before
// the loops, and both benchmarks report the total seconds of sound divided by the time taken.
constexpr int kSeconds = 10;

std::string MusicInput()
{
    return "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.15*sin(2*PI*3100*t)+0.1*random(0)|"
           "0.3*sin(2*PI*660*t)+0.1*random(1):s=44100:d=" +
           std::to_string(kSeconds) + "\" ";
}

void Decode(benchmark::State& state)
{
    const Bytes stream = ReadFile(MakeMedia("mp3", MusicInput() + "-c:a libmp3lame -b:a 128k -write_xing 0"));
    // 16-bit stereo takes 4 bytes per sample pair, 1764000 for ten seconds; two more frames leave
    // room for output beyond that.
    Bytes out(size_t(kSeconds) * 44100 * 4 + 2 * kLargestFramePcmBytes);
    for (auto _ : state) {
        StreamDecoder decoder;
        PcmOutput pcm{out.data()};
        decoder.Decode(stream, pcm);
        benchmark::DoNotOptimize(pcm.datalen);
    }
    state.counters["realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void Encode(benchmark::State& state)
{
    const Bytes pcm = ToBytes(DecodeSound(MakeMedia("wav", MusicInput())));
    Bytes out(pcm.size());
    for (auto _ : state) {
        Encoder encoder;
        encoder.Configure({44100, 128, 2, true});
        benchmark::DoNotOptimize(encoder.Encode(pcm.data(), pcm.size() / 2, out.data()));
    }
    state.counters["realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(Encode)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::AudioCodec::Mp3
