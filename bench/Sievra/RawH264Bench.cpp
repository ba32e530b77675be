// Raw H.264 cut into frames: the hot path of every format, the buffer and the start-code scan.
#include "StreamAnalzyer/RawStream/RawH264Stream.h"

#include "support/Ffmpeg.h"

#include <benchmark/benchmark.h>

namespace Korvel::Sievra {
namespace {

/// Ten seconds of 720p at a high rate, repeated as one long stream.
const Bytes& Stream()
{
    static const Bytes stream = Testing::ReadFile(
        Testing::MakeMedia("h264", "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 -threads 1 -pix_fmt yuv420p -g 25 "
                                   "-bf 2 -c:v libx264 -preset ultrafast -b:v 16M -x264-params repeat-headers=1"));
    return stream;
}

class CountingSink : public IFrameCallBack {
public:
    void OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t) override
    {
        ++frames;
        bytes += frame->frameDataLength;
        benchmark::DoNotOptimize(frame->frameData[frame->frameDataLength - 1]);
    }
    uint64_t frames = 0;
    uint64_t bytes = 0;
};

void RawH264ToFrames(benchmark::State& state)
{
    const Bytes& stream = Stream();
    const size_t blockSize = size_t(state.range(0));
    CRawH264Stream analyzer;
    CLogicData buffer;
    CountingSink sink;
    uint32_t largestBuffer = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += blockSize) {
            const size_t length = std::min(blockSize, stream.size() - at);
            buffer.InputData(stream.data() + at, uint32_t(length));
            analyzer.ParseData(&buffer, &sink);
            largestBuffer = std::max(largestBuffer, buffer.GetCapacity() - uint32_t(length));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["frames"] = benchmark::Counter(double(sink.frames), benchmark::Counter::kIsRate);
    state.counters["retained_capacity"] = double(largestBuffer);
}
BENCHMARK(RawH264ToFrames)->Arg(4096)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
