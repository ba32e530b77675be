// What the stream-analyzer benchmarks share: a sink that counts the frames and touches each body's last byte, and
// the feed of a stream to a fresh analyzer in blocks of the benchmark's argument.
#pragma once

#include "LogicData.h"
#include "StreamAnalyzer.h"

#include "common/Bytes.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace Korvel::Sievra::Bench {

class CountingSink : public IFrameCallBack {
public:
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t) override
    {
        ++frames;
        if (frame->bodyLength)
            benchmark::DoNotOptimize(frame->body[frame->bodyLength - 1]);
        return 0;
    }
    uint64_t frames = 0;
};

/// Runs a fresh analyzer over `stream` in blocks of `state.range(0)` bytes each round.
template <typename Analyzer>
void BlocksToFrames(benchmark::State& state, const Bytes& stream)
{
    const size_t blockSize = size_t(state.range(0));
    CLogicData buffer;
    CountingSink sink;
    for (auto _ : state) {
        Analyzer analyzer;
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

} // namespace Korvel::Sievra::Bench
