// Throughput of the AVI, FLV, Matroska and ASF writers on camera-like input: H.264 pictures of several slices and
// an AAC frame after each, into a sink that counts the bytes and drops them. The heap growth per picture shows
// what the indexes cost.
#include "WriterInput.h"

#include <benchmark/benchmark.h>

namespace Korvel::Wrapton {
namespace {

using namespace Bench;

void BM_FileWriter(benchmark::State& state)
{
    const uint32_t packageType = uint32_t(state.range(0));
    const Bytes key = Picture(size_t(state.range(1)), true), predicted = Picture(size_t(state.range(1)), false);
    const Bytes sound = AdtsFrame(380);
    uint64_t delivered = 0, input = 0;
    WTCreateParam create{};
    create.size = sizeof create;
    create.user = &delivered;
    create.output = DropOutput;
    WTHandle writer = WT_CreateHandle(packageType, &create);
    WT_CreateHeader(writer, nullptr);
    const size_t heapBefore = HeapInUse();
    uint32_t n = 0;
    for (auto _ : state) {
        const bool isKey = n % 50 == 0;
        const Bytes& picture = isKey ? key : predicted;
        WTFrameInfo frame{};
        frame.size = sizeof frame;
        frame.data = picture.data();
        frame.length = uint32_t(picture.size());
        frame.frameType = 1;
        frame.subType = isKey ? 0 : 1;
        frame.encodeType = 2;
        frame.frameRate = 25;
        frame.width = 1920;
        frame.height = 1080;
        WT_InputFrame(writer, &frame);
        WTFrameInfo audio{};
        audio.size = sizeof audio;
        audio.data = sound.data();
        audio.length = uint32_t(sound.size());
        audio.frameType = 2;
        audio.encodeType = 26;
        audio.samplesPerSec = 44100;
        audio.channels = 1;
        audio.bitsPerSample = 16;
        WT_InputFrame(writer, &audio);
        input += picture.size() + sound.size();
        ++n;
    }
    state.counters["heap_bytes_per_picture"] = double(HeapInUse() - heapBefore) / std::max(n, 1u);
    WT_CreateTailer(writer, nullptr);
    WT_DestroyHandle(writer);
    state.SetBytesProcessed(int64_t(input));
    benchmark::DoNotOptimize(delivered);
}

BENCHMARK(BM_FileWriter)
    ->ArgNames({"type", "picture"})
    ->Args({2, 65536})
    ->Args({4, 65536})
    ->Args({13, 65536})
    ->Args({1, 65536})
    ->Args({2, 4096})
    ->Args({13, 4096});

} // namespace
} // namespace Korvel::Wrapton
