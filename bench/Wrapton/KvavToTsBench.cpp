// A native stream converted to a transport stream through the service's flat interface: parse, convert and write,
// as a caller sees it.
#include "Remuxo/Remuxo.h"
#include "support/Clips.h"
#include "support/KvavBuilder.h"

#include <benchmark/benchmark.h>

namespace {

using namespace Korvel;
using namespace Korvel::Testing;

// Times a whole conversion per iteration: open a handle, feed the native stream block by block,
// end the input, close. The stream is built on first use and shared by both block sizes, so
// generating the media stays out of the timing. TakeOutput receives the transport stream and adds
// its length to a counter that runs on across the iterations.
const Bytes& NativeStream()
{
    static const Bytes stream = [] {
        const Clip clip = ReadClip(MakeMedia("h264", "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 -threads 1 "
                                                     "-pix_fmt yuv420p -g 25 -bf 0 -c:v libx264 -preset ultrafast "
                                                     "-b:v 16M -x264-params repeat-headers=1"));
        return KvavStream(clip, VideoCodec::H264);
    }();
    return stream;
}

void TakeOutput(const uint8_t* data, uint32_t length, void* user)
{
    benchmark::DoNotOptimize(data[length - 1]);
    *static_cast<uint64_t*>(user) += length;
}

void KvavToTransportStream(benchmark::State& state)
{
    const Bytes& stream = NativeStream();
    const size_t blockSize = size_t(state.range(0));
    uint64_t output = 0;
    for (auto _ : state) {
        int64_t handle = 0;
        if (RX_Open(RX_TYPE_TS, TakeOutput, &output, &handle) != 0) {
            state.SkipWithError("open failed");
            // SkipWithError does not leave a range-based loop by itself, and there is no handle to
            // feed.
            break;
        }
        // The last block may be shorter: 150000 bytes in blocks of 65536 go in as 65536, 65536 and
        // 18928.
        for (size_t at = 0; at < stream.size(); at += blockSize)
            RX_InputData(handle, stream.data() + at, int32_t(std::min(blockSize, stream.size() - at)));
        RX_EndInput(handle);
        RX_Close(handle);
    }
    // Transport-stream bytes written per native byte read.
    state.counters["out_per_in"] = double(output) / double(stream.size()) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(KvavToTransportStream)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
