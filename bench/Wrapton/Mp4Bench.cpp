// The MP4 writer's throughput on camera-like input: H.264 pictures of several slices and AAC frames between them,
// into a sink that takes the bytes and drops them. The 64-bit form, so that no run stops at 4 GiB.
#include "WriterInput.h"

#include <benchmark/benchmark.h>

namespace Korvel::Wrapton {
namespace {

using namespace Bench;

void BM_Mp4Writer(benchmark::State& state)
{
    const size_t pictureBytes = size_t(state.range(0));
    const Bytes key = Picture(pictureBytes, true), predicted = Picture(pictureBytes, false);
    const Bytes sound = AdtsFrame(380);
    uint64_t delivered = 0, input = 0;
    WTCreateParam create{};
    create.size = sizeof create;
    create.user = &delivered;
    create.output = DropOutput;
    WTHandle writer = WT_CreateHandle(kPackageMp464, &create);
    WT_CreateHeader(writer, nullptr);
    const size_t heapBefore = HeapInUse();
    uint32_t n = 0;
    for (auto _ : state) {
        const Bytes& picture = n % 50 == 0 ? key : predicted;
        WTFrameInfo frame{};
        frame.size = sizeof frame;
        frame.data = picture.data();
        frame.length = uint32_t(picture.size());
        frame.frameType = 1;
        frame.subType = n % 50 == 0 ? 0 : 1;
        frame.encodeType = 2;
        frame.timestamp = n * 40;
        frame.frameRate = 25;
        WT_InputFrame(writer, &frame);
        WTFrameInfo audio{};
        audio.size = sizeof audio;
        audio.data = sound.data();
        audio.length = uint32_t(sound.size());
        audio.frameType = 2;
        audio.encodeType = 26;
        audio.timestamp = n * 40;
        audio.samplesPerSec = 16000;
        audio.channels = 1;
        WT_InputFrame(writer, &audio);
        input += picture.size() + sound.size();
        ++n;
    }
    // Everything the writer holds beyond its first frames is index: two samples a frame, a picture and a sound.
    const double heapGrowth = double(HeapInUse()) - double(heapBefore);
    WTBackupInfo backup{};
    backup.size = sizeof backup;
    state.counters["moov_per_frame"] = n ? double(WT_GetBackup(writer, &backup)) / n : 0;
    WT_CreateTailer(writer, nullptr);
    WT_DestroyHandle(writer);
    state.counters["heap_per_sample"] = n > 1000 ? heapGrowth / (2.0 * n) : 0;
    state.SetBytesProcessed(int64_t(input));
    state.counters["frames"] = n;
}

BENCHMARK(BM_Mp4Writer)->Arg(16 << 10)->Arg(128 << 10)->Arg(1 << 20);

} // namespace
} // namespace Korvel::Wrapton
