// The flat interface around the analyzers: a stream pushed through QZ_ParseData and drained with QZ_GetOneFrame,
// and the detection of data that matches nothing, which rescans what it holds.
#include "Sievra/Sievra.h"
#include "support/Ffmpeg.h"
#include "support/Input.h"

#include <benchmark/benchmark.h>

namespace Korvel::Sievra {
namespace {

const Bytes& Stream()
{
    static const Bytes stream = Testing::ReadFile(
        Testing::MakeMedia("h264", "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 -threads 1 -pix_fmt yuv420p -g 25 "
                                   "-bf 2 -c:v libx264 -preset ultrafast -b:v 16M -x264-params repeat-headers=1"));
    return stream;
}

void RawH264ThroughTheInterface(benchmark::State& state)
{
    const Bytes& stream = Stream();
    const size_t blockSize = size_t(state.range(0));
    uint64_t frames = 0;
    for (auto _ : state) {
        const QZHandle handle = QZ_CreateSievra(1 << 20);
        for (size_t at = 0; at < stream.size(); at += blockSize) {
            const size_t length = std::min(blockSize, stream.size() - at);
            QZ_ParseData(handle, stream.data() + at, uint32_t(length));
            QZ_FRAME_INFO frame{};
            while (QZ_GetOneFrame(handle, &frame) == QZ_OK)
                ++frames;
        }
        QZ_Destroy(handle);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(RawH264ThroughTheInterface)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void DetectionOfDataThatMatchesNothing(benchmark::State& state)
{
    const Bytes block = Testing::RandomBytes(1 << 20);
    for (auto _ : state) {
        const QZHandle handle = QZ_CreateSievra(1 << 20);
        for (int i = 0; i < 8; ++i)
            benchmark::DoNotOptimize(QZ_ParseData(handle, block.data(), uint32_t(block.size())));
        QZ_Destroy(handle);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 8 * int64_t(block.size()));
}
BENCHMARK(DetectionOfDataThatMatchesNothing)->Unit(benchmark::kMillisecond);

// Data built so that detection looks at every few bytes and matches nothing: 0 start codes that every guess reads,
// 1 a run of short ADTS frames that a bad header ends, 2 the code whose row searches all bytes before it.
Bytes Crafted(int64_t kind)
{
    Bytes unit;
    if (kind == 0)
        unit = Testing::Hex("00 00 01 09 F0");
    else if (kind == 1)
        unit = Testing::Hex("FF F1 50 80 00 FF FC");
    else
        unit = Testing::Hex("68 00 62 FF 33 33 33 33");
    Bytes block;
    while (block.size() + unit.size() <= (1 << 20))
        Append(block, unit);
    if (kind == 1)
        Append(block, Testing::Hex("FF F1 52 80 00 FF FC 33 33 33 33 33"));
    return block;
}

void DetectionOfCraftedData(benchmark::State& state)
{
    const Bytes block = Crafted(state.range(0));
    for (auto _ : state) {
        const QZHandle handle = QZ_CreateSievra(1 << 20);
        for (int i = 0; i < 8; ++i)
            benchmark::DoNotOptimize(QZ_ParseData(handle, block.data(), uint32_t(block.size())));
        QZ_Destroy(handle);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 8 * int64_t(block.size()));
}
BENCHMARK(DetectionOfCraftedData)->ArgName("kind")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
