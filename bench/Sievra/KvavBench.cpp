// Native frames to raw frames: the analyzer alone over blocks of the caller's size, with each data check, and
// the whole road through the flat interface.
#include "Sievra/Sievra.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "support/Clips.h"
#include "support/KvavBuilder.h"

#include <benchmark/benchmark.h>

#include <map>

namespace Korvel::Sievra {
namespace {

/// Ten seconds of 720p H.264 at 16 Mbit/s as native frames, with the data check of `method` (3: none).
const Bytes& Stream(int method)
{
    static std::map<int, Bytes> streams;
    Bytes& stream = streams[method];
    if (stream.empty()) {
        const Testing::Clip clip = Testing::ReadClip(Testing::MakeMedia(
            "h264", "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 -threads 1 -pix_fmt yuv420p -g 25 -bf 0 "
                    "-c:v libx264 -preset ultrafast -b:v 16M -x264-params repeat-headers=1"));
        for (Testing::KvavFrame& frame : Testing::KvavFrames(clip, Testing::VideoCodec::H264)) {
            if (method < 3)
                frame.dataCheck = uint8_t(method);
            Append(stream, frame.Build());
        }
    }
    return stream;
}

class CountingSink : public IFrameCallBack {
public:
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t) override
    {
        bytes += frame->bodyLength;
        return 0;
    }
    uint64_t bytes = 0;
};

void NativeFramesByTheAnalyzer(benchmark::State& state)
{
    const Bytes& stream = Stream(int(state.range(1)));
    const size_t blockSize = size_t(state.range(0));
    CountingSink sink;
    for (auto _ : state) {
        CKVAVStream analyzer;
        CLogicData buffer;
        for (size_t at = 0; at < stream.size(); at += blockSize) {
            buffer.InputData(stream.data() + at, uint32_t(std::min(blockSize, stream.size() - at)));
            analyzer.ParseData(&buffer, &sink);
        }
    }
    benchmark::DoNotOptimize(sink.bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
// Block sizes, then the data check: 3 none, 0 word sum, 2 CRC-32.
BENCHMARK(NativeFramesByTheAnalyzer)
    ->Args({64 << 10, 3})
    ->Args({1 << 20, 3})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 2})
    ->Unit(benchmark::kMillisecond);

void NativeFramesThroughTheInterface(benchmark::State& state)
{
    const Bytes& stream = Stream(3);
    const size_t blockSize = size_t(state.range(0));
    uint64_t frames = 0;
    for (auto _ : state) {
        const QZHandle handle = QZ_CreateSievra(1 << 20);
        for (size_t at = 0; at < stream.size(); at += blockSize) {
            QZ_ParseData(handle, stream.data() + at, uint32_t(std::min(blockSize, stream.size() - at)));
            QZ_FRAME_INFO frame{};
            while (QZ_GetOneFrame(handle, &frame) == QZ_OK)
                ++frames;
        }
        QZ_Destroy(handle);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(NativeFramesThroughTheInterface)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
