// Other recorders' formats: garbage (no frame in it), a stream of frames, and damage that makes an analyzer wait or
// gather (wrong unit lengths, pieces that start no picture), fed in large blocks and in blocks of a few bytes. Time
// per byte should depend neither on the block size nor on the length of the damage.
#include "StreamAnalzyer/Company/CrearoStream.h"
#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/LanXingStream.h"
#include "StreamAnalzyer/Company/PictureStream.h"
#include "StreamAnalzyer/Company/StarStreamEx.h"
#include "support/Input.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace Korvel::Sievra {
namespace {

class NullSink : public IFrameCallBack {
public:
    int32_t OnFrame(FrameInfo*, ExtKVAVIFrameInfo*, uint64_t) override
    {
        ++frames;
        return 0;
    }
    uint64_t frames = 0;
};

/// 4 MiB of LanXing frames of 4 KiB random payload each.
const Bytes& LanXingFrames()
{
    static const Bytes stream = [] {
        Bytes out;
        const Bytes payload = Testing::RandomBytes(4096, 5);
        while (out.size() < (4u << 20)) {
            Bytes header(28, 0);
            header[0] = 0xDB, header[1] = 0x1F, header[2] = 0x9D, header[3] = 0xBF;
            header[4] = 1;
            header[8] = uint8_t(payload.size()), header[9] = uint8_t(payload.size() >> 8);
            out.insert(out.end(), header.begin(), header.end());
            out.insert(out.end(), payload.begin(), payload.end());
        }
        return out;
    }();
    return stream;
}

/// 4 MiB of Crearo units of 64 KiB whose length fields are wrong, so that each ends at its trailer.
const Bytes& CrearoWrongLengths()
{
    static const Bytes stream = [] {
        Bytes out;
        const Bytes payload = Testing::RandomBytes(65536, 6);
        while (out.size() < (4u << 20)) {
            Bytes header = {0x23, 0x23, 0x23, 0x23, 0, 0, 0, 17};
            header.resize(13, 0);
            out.insert(out.end(), header.begin(), header.end());
            out.insert(out.end(), payload.begin(), payload.end());
            out.insert(out.end(), {0x40, 0x40, 0x40, 0x40});
        }
        return out;
    }();
    return stream;
}

/// 4 MiB of DongYang records of 1000 bytes that each hold a NAL unit of no picture, so that none closes one.
const Bytes& DongYangNoPicture()
{
    static const Bytes stream = [] {
        Bytes out;
        Bytes payload = Testing::RandomBytes(991, 7);
        for (uint8_t& b : payload)
            b |= 0x80; // no start code inside
        while (out.size() < (4u << 20)) {
            const uint16_t length = uint16_t(5 + payload.size());
            out.insert(out.end(), {uint8_t(length), uint8_t(length >> 8), 0, 0, 0, 0, 0, 1, 0x06});
            out.insert(out.end(), payload.begin(), payload.end());
        }
        return out;
    }();
    return stream;
}

const Bytes& Garbage()
{
    static const Bytes garbage = Testing::RandomBytes(4u << 20, 11);
    return garbage;
}

template <typename Analyzer>
void Run(benchmark::State& state, const Bytes& stream)
{
    const size_t block = size_t(state.range(0));
    NullSink sink;
    for (auto _ : state) {
        Analyzer analyzer;
        CLogicData buffer;
        for (size_t at = 0; at < stream.size(); at += block) {
            buffer.InputData(stream.data() + at, uint32_t(std::min(block, stream.size() - at)));
            analyzer.ParseData(&buffer, &sink);
        }
        analyzer.Flush(&buffer, &sink);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void LanXingStream(benchmark::State& state)
{
    Run<CLanXingStream>(state, LanXingFrames());
}
void CrearoWrongLengthStream(benchmark::State& state)
{
    Run<CCrearoStream>(state, CrearoWrongLengths());
}
void DongYangPiecesOfNoPicture(benchmark::State& state)
{
    Run<CDongYangStream>(state, DongYangNoPicture());
}
void LanXingGarbage(benchmark::State& state)
{
    Run<CLanXingStream>(state, Garbage());
}
void HikPrivateGarbage(benchmark::State& state)
{
    Run<CHikPrivateStream>(state, Garbage());
}
void StarExGarbage(benchmark::State& state)
{
    Run<CStarStreamEx>(state, Garbage());
}
void DongYangGarbage(benchmark::State& state)
{
    Run<CDongYangStream>(state, Garbage());
}

BENCHMARK(LanXingStream)->Arg(7)->Arg(10240)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(CrearoWrongLengthStream)->Arg(64)->Arg(10240)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(DongYangPiecesOfNoPicture)->Arg(64)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(LanXingGarbage)->Arg(7)->Arg(10240)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(HikPrivateGarbage)->Arg(7)->Arg(10240)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(StarExGarbage)->Arg(7)->Arg(10240)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(DongYangGarbage)->Arg(7)->Arg(10240)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
