// Speed of the G.729 coder on one core. A second of speech is 100 frames: items per second divided by 100 is the
// multiple of real time.
#include "g729/Decoder.h"
#include "g729/Encoder.h"
#include "support/Sound.h"

#include <benchmark/benchmark.h>

namespace Korvel::AudioCodec::G729 {
namespace {

const Testing::Pcm& Speech()
{
    static const Testing::Pcm kSpeech = Testing::SpeechLike(8000, 10);
    return kSpeech;
}

std::vector<Bytes> Coded()
{
    Encoder encoder;
    std::vector<Bytes> frames;
    for (size_t at = 0; at + kFrame <= Speech().size(); at += kFrame) {
        uint8_t bytes[kSpeechFrameBytes];
        const size_t size = PackFrame(encoder.Encode(std::span<const Word16, kFrame>(&Speech()[at], kFrame)), bytes);
        frames.emplace_back(bytes, bytes + size);
    }
    return frames;
}

void Encode(benchmark::State& state)
{
    Encoder encoder(state.range(0) != 0);
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.Encode(std::span<const Word16, kFrame>(&Speech()[at], kFrame)));
        at = at + 2 * kFrame <= Speech().size() ? at + kFrame : 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Encode)->Arg(0)->Arg(1);

void Decode(benchmark::State& state)
{
    const std::vector<Bytes> frames = Coded();
    Decoder decoder;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.Decode(frames[i]));
        i = (i + 1) % frames.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Decode);

} // namespace
} // namespace Korvel::AudioCodec::G729
