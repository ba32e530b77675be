// Raw H.264 cut into frames: the hot path of every format, the buffer and the start-code scan.
#include "StreamAnalzyer/RawStream/RawH264Stream.h"

#include "support/Ffmpeg.h"

#include <benchmark/benchmark.h>

namespace Korvel::Sievra {
namespace {

/// Ten seconds of 720p at a high rate. Cameras mostly send CABAC-coded streams, whose bytes hold hardly a pair of
/// zeros; CAVLC-coded ones hold one in about a hundred bytes, which the start-code scan must look at more closely.
const Bytes& Stream(bool cabac)
{
    static const std::string kOptions = "-threads 1 -pix_fmt yuv420p -g 25 -bf 2 -c:v libx264 -b:v 16M "
                                        "-x264-params repeat-headers=1 ";
    static const Bytes streams[2] = {
        Testing::ReadFile(
            Testing::MakeMedia("h264", "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 " + kOptions + "-preset ultrafast")),
        Testing::ReadFile(
            Testing::MakeMedia("h264", "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 " + kOptions + "-preset veryfast")),
    };
    return streams[cabac];
}

class CountingSink : public IFrameCallBack {
public:
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t) override
    {
        ++frames;
        bytes += frame->frameDataLength;
        benchmark::DoNotOptimize(frame->frameData[frame->frameDataLength - 1]);
        return 0;
    }
    uint64_t frames = 0;
    uint64_t bytes = 0;
};

void RawH264ToFrames(benchmark::State& state)
{
    const Bytes& stream = Stream(state.range(1) != 0);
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
BENCHMARK(RawH264ToFrames)
    ->ArgNames({"block", "cabac"})
    ->ArgsProduct({{4096, 10240, 64 << 10, 1 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
