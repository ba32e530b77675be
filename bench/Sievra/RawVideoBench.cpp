// Raw H.265, MPEG-2 and Motion JPEG cut into frames, each frame's headers parsed: the start-code scans and the
// header reads that every container analyzer also relies on.
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"

#include "support/Ffmpeg.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace Korvel::Sievra {
namespace {

/// Five seconds of 720p at a high rate.
const Bytes& Stream(int codec)
{
    static const std::string kInput = "-f lavfi -i testsrc2=s=1280x720:r=25:d=5 -threads 1 -pix_fmt yuv420p -g 25 ";
    // The order is the codec number that Analyzer switches on: 0 H.265, 1 MPEG-2, 2 Motion JPEG.
    // All three are encoded at the first call, whichever is asked for. Motion JPEG names a second
    // pixel format, and the later one, yuvj420p, holds.
    static const Bytes streams[3] = {
        Testing::ReadFile(Testing::MakeMedia("hevc", kInput + "-c:v libx265 -b:v 16M -preset ultrafast -x265-params "
                                                              "log-level=none:info=0:pools=none:repeat-headers=1")),
        Testing::ReadFile(Testing::MakeMedia("m2v", kInput + "-c:v mpeg2video -b:v 16M")),
        Testing::ReadFile(Testing::MakeMedia("mjpeg", kInput + "-pix_fmt yuvj420p -c:v mjpeg -q:v 4")),
    };
    return streams[codec];
}

std::unique_ptr<IStreamAnalzyer> Analyzer(int codec)
{
    switch (codec) {
    case 0: return std::make_unique<CRawH265Stream>();
    case 1: return std::make_unique<CRawMPEG2Stream>();
    default: return std::make_unique<CRawMJPEGStream>();
    }
}

class CountingSink : public IFrameCallBack {
public:
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t) override
    {
        ++frames;
        benchmark::DoNotOptimize(frame->frameData[frame->frameDataLength - 1]);
        return 0;
    }
    uint64_t frames = 0;
};

void RawVideoToFrames(benchmark::State& state)
{
    const int codec = int(state.range(0));
    const Bytes& stream = Stream(codec);
    const size_t blockSize = size_t(state.range(1));
    CountingSink sink;
    for (auto _ : state) {
        // Analyzer and buffer start empty each round, so bytes left at the end of one pass cannot
        // join the start of the next.
        const auto analyzer = Analyzer(codec);
        CLogicData buffer;
        for (size_t at = 0; at < stream.size(); at += blockSize) {
            const size_t length = std::min(blockSize, stream.size() - at);
            buffer.InputData(stream.data() + at, uint32_t(length));
            analyzer->ParseData(&buffer, &sink);
        }
        // In the start-code formats nothing follows the last picture to mark its end, so the
        // analyzer is told that the input is over.
        analyzer->Flush(&buffer, &sink);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    // The sink outlives the rounds, so its count is already the total of all passes and is only
    // divided by the time: 125 pictures in 4 rounds over 2 seconds give 250 per second.
    state.counters["frames"] = benchmark::Counter(double(sink.frames), benchmark::Counter::kIsRate);
}
BENCHMARK(RawVideoToFrames)
    ->ArgNames({"codec", "block"})
    ->ArgsProduct({{0, 1, 2}, {1316, 10240, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
