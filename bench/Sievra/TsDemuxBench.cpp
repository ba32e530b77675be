// Transport streams cut into raw frames: packet walk, per-PID assembly and the frame hand-over.
#include "StreamAnalzyer/MPEG-2/TSStream.h"

#include "support/Ffmpeg.h"

#include <benchmark/benchmark.h>

namespace Korvel::Sievra {
namespace {

/// Ten seconds of 720p at 16 Mbit/s with AAC, as a camera streams it.
const Bytes& Stream()
{
    static const Bytes stream = Testing::ReadFile(Testing::MakeMedia(
        "ts", "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 -f lavfi -i sine=f=440:r=48000:d=10 -threads 1 "
              "-pix_fmt yuv420p -g 25 -bf 0 -c:v libx264 -preset ultrafast -b:v 16M -x264-params repeat-headers=1 "
              "-c:a aac -b:a 64k -f mpegts"));
    return stream;
}

class CountingSink : public IFrameCallBack {
public:
    void OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t) override
    {
        ++frames;
        benchmark::DoNotOptimize(frame->body[frame->bodyLength - 1]);
    }
    uint64_t frames = 0;
};

void TsToFrames(benchmark::State& state)
{
    const Bytes& stream = Stream();
    const size_t blockSize = size_t(state.range(0));
    CLogicData buffer;
    CountingSink sink;
    for (auto _ : state) {
        CTSStream analyzer;
        for (size_t at = 0; at < stream.size(); at += blockSize) {
            buffer.InputData(stream.data() + at, uint32_t(std::min(blockSize, stream.size() - at)));
            analyzer.ParseData(&buffer, &sink);
        }
        analyzer.Flush(&buffer, &sink);
        buffer.Clear();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["frames"] = benchmark::Counter(double(sink.frames), benchmark::Counter::kIsRate);
}
BENCHMARK(TsToFrames)->ArgName("block")->Arg(10240)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
