// Recorder streams cut into frames: a length-prefixed format (Sanli), a format whose frames run to the next sync
// code (Zwsj), and garbage, fed in blocks from a few bytes to 1 MiB. Time per byte should not depend on the block
// size beyond the cost of the calls.
#include "StreamAnalzyer/Company/SanliStream.h"
#include "StreamAnalzyer/Company/ZwsjStream.h"

#include "support/Clips.h"
#include "support/Input.h"

#include <benchmark/benchmark.h>

namespace Korvel::Sievra {
namespace {

const Testing::Clip& Clip()
{
    static const Testing::Clip clip = Testing::VideoClip(Testing::VideoCodec::H264, 10, "-s 1280x720 -b:v 8M");
    return clip;
}

Bytes Wrapped(bool sanli)
{
    Bytes out;
    for (const Testing::ClipFrame& frame : Clip().frames) {
        Bytes header(sanli ? 32 : 8);
        if (sanli) {
            header[1] = 0x0D, header[2] = 0x53, header[3] = 0x54, header[15] = 1;
            for (int i = 0; i < 4; ++i)
                header[4 + i] = uint8_t(frame.data.size() >> (8 * i));
        } else {
            header[0] = 'J', header[1] = 'V', header[2] = 'S';
        }
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), frame.data.begin(), frame.data.end());
    }
    return out;
}

const Bytes& Stream(int kind)
{
    static const Bytes streams[3] = {Wrapped(true), Wrapped(false), Testing::RandomBytes(32 << 20, 5)};
    return streams[kind];
}

class CountingSink : public IFrameCallBack {
public:
    void OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t) override
    {
        ++frames;
        if (frame->frameData)
            benchmark::DoNotOptimize(frame->frameData[frame->frameDataLength - 1]);
    }
    uint64_t frames = 0;
};

void RecorderToFrames(benchmark::State& state)
{
    const Bytes& stream = Stream(int(state.range(1)));
    const size_t blockSize = size_t(state.range(0));
    CountingSink sink;
    for (auto _ : state) {
        std::unique_ptr<IStreamAnalzyer> analyzer;
        if (state.range(1) == 1)
            analyzer = std::make_unique<CZwsjStream>();
        else
            analyzer = std::make_unique<CSanliStream>();
        CLogicData buffer;
        for (size_t at = 0; at < stream.size(); at += blockSize) {
            const size_t length = std::min(blockSize, stream.size() - at);
            buffer.InputData(stream.data() + at, uint32_t(length));
            analyzer->ParseData(&buffer, &sink);
        }
        analyzer->Flush(&buffer, &sink);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["frames"] = benchmark::Counter(double(sink.frames), benchmark::Counter::kIsRate);
}
BENCHMARK(RecorderToFrames)
    ->ArgNames({"block", "stream"}) // stream 0 Sanli, 1 Zwsj, 2 garbage
    ->ArgsProduct({{64, 10240, 1 << 20}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
