// Recorder streams cut into frames: a length-prefixed format (Sanli), a format whose frames run to the next sync
// code (Zwsj), garbage, and a format of blocks joined into frames (Kaer), fed in blocks from a few bytes to 1 MiB. Time
// per byte should not depend on the block size beyond the cost of the calls.
#include "StreamAnalzyer/Company/KaerStream.h"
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

/// Each picture in blocks of at most 60000 bytes, the later ones continuing its last NAL unit.
Bytes KaerBlocks()
{
    Bytes out;
    uint16_t number = 0;
    for (const Testing::ClipFrame& frame : Clip().frames) {
        for (size_t at = 0; at < frame.data.size(); at += 60000) {
            const size_t length = std::min<size_t>(60000, frame.data.size() - at);
            const bool first = at == 0;
            const size_t payload = length + (first ? 0 : 4);
            Bytes header(12);
            header[0] = uint8_t(number), header[1] = uint8_t(number >> 8);
            header[9] = first ? 0x02 : 0x82;
            header[10] = uint8_t(payload), header[11] = uint8_t(payload >> 8);
            out.insert(out.end(), header.begin(), header.end());
            if (!first)
                out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), frame.data.begin() + long(at), frame.data.begin() + long(at + length));
        }
        ++number;
    }
    return out;
}

const Bytes& Stream(int kind)
{
    static const Bytes streams[4] = {Wrapped(true), Wrapped(false), Testing::RandomBytes(32 << 20, 5), KaerBlocks()};
    return streams[kind];
}

class CountingSink : public IFrameCallBack {
public:
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t) override
    {
        ++frames;
        if (frame->frameData)
            benchmark::DoNotOptimize(frame->frameData[frame->frameDataLength - 1]);
        return 0;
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
        else if (state.range(1) == 3)
            analyzer = std::make_unique<CKaerStream>();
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
    ->ArgNames({"block", "stream"}) // stream 0 Sanli, 1 Zwsj, 2 garbage, 3 Kaer
    ->ArgsProduct({{64, 10240, 1 << 20}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
