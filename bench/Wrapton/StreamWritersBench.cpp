// The stream writers' cost per payload byte: frames as a camera sends them, written through the flat interface
// into output callbacks that only look at each chunk.
#include "Wrapton/Wrapton.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace Korvel::Wrapton {
namespace {

int TakeChunk(WTOutputInfo* output, void* user)
{
    *static_cast<uint64_t*>(user) += output->length + output->data[output->length - 1];
    return 0;
}

int TakeChunkEx(WTOutputInfo* output, void*, void* user)
{
    return TakeChunk(output, user);
}

/// A key frame and a run of P frames of H.264 slices that hold no start code.
std::vector<std::vector<uint8_t>> MakeFrames(size_t frameSize)
{
    // The fixed seed gives the same frames on every run, so results can be compared.
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> frames(25, std::vector<uint8_t>(frameSize));
    for (size_t i = 0; i < frames.size(); ++i) {
        // Values run from 16 to 215, so no 0 or 1 is left to form a start code.
        for (uint8_t& byte : frames[i])
            byte = uint8_t(random() % 200 + 16);
        // The first frame gets an IDR slice header, the other 24 a non-IDR one.
        const uint8_t start[] = {0, 0, 0, 1, uint8_t(i == 0 ? 0x65 : 0x41)};
        std::memcpy(frames[i].data(), start, sizeof start);
    }
    return frames;
}

void WriteVideo(benchmark::State& state, uint32_t packageType, WTRtpParam* rtp = nullptr)
{
    const auto frames = MakeFrames(size_t(state.range(0)));
    uint64_t sink = 0;
    WTCreateParam create{};
    create.size = sizeof create;
    create.user = &sink;
    create.output = TakeChunk;
    create.outputEx = TakeChunkEx;
    WTHandle writer = WT_CreateHandle(packageType, &create);
    // Parameters go in before the first frame; the other two formats pass none.
    if (rtp)
        WT_SetParam(writer, 0, rtp, sizeof *rtp);
    WTFrameInfo frame{};
    frame.size = sizeof frame;
    frame.frameType = 1;
    frame.encodeType = 2;
    frame.frameRate = 25;
    frame.width = 1920;
    frame.height = 1080;
    uint32_t index = 0;
    for (auto _ : state) {
        const auto& data = frames[index % frames.size()];
        frame.data = data.data();
        frame.length = uint32_t(data.size());
        // Keeps step with MakeFrames: indexes 0, 25 and 50 pick the key frame.
        frame.subType = index % frames.size() == 0 ? 0 : 1;
        // Steps of 40 ms match the 25 frames a second above: frame 25 is stamped 2000.
        frame.timestamp = 1000 + index * 40;
        if (WT_InputFrame(writer, &frame) != 0)
            state.SkipWithError("frame refused");
        ++index;
    }
    benchmark::DoNotOptimize(sink);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    WT_DestroyHandle(writer);
}

void TransportStream(benchmark::State& state)
{
    WriteVideo(state, kPackageTs);
}

void ProgramStream(benchmark::State& state)
{
    WriteVideo(state, kPackagePs);
}

void Rtp(benchmark::State& state)
{
    WTRtpParam param{};
    param.size = sizeof param;
    param.maxPacketLength = 1400;
    param.outputAll = 1;
    param.audioSampleRate = 8000;
    WriteVideo(state, kPackageRtp, &param);
}

BENCHMARK(TransportStream)->Arg(20000)->Arg(200000);
BENCHMARK(ProgramStream)->Arg(20000)->Arg(200000);
BENCHMARK(Rtp)->Arg(20000)->Arg(200000);

} // namespace
} // namespace Korvel::Wrapton
