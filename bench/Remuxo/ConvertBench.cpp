// The converters' own cost: a frame's way from the parsed record to the writer and back out to the caller, and the
// re-encoding of camera audio, per second of sound.
#include "AudioTrans/AudioTrans.h"
#include "Transmux.h"
#include "WriterTable.h"

#include "support/Ffmpeg.h"

#include <benchmark/benchmark.h>

namespace Korvel::Remuxo {
namespace {

/// A writer that hands each payload straight back, as one chunk.
class EchoWriter : public Wrapton::CPackage {
public:
    // The base class gets the type and callbacks unchanged; Deliver, called in InputData, is the
    // way the payload gets back out.
    EchoWriter(uint32_t type, const Wrapton::PackageCallbacks* callbacks) : CPackage(type, callbacks) {}
    uint32_t Init() override { return 0; }
    uint32_t Deinit() override { return 0; }
    uint32_t InputHeader(const Wrapton::WTHeaderInfo*, uint32_t) override { return 0; }
    using CPackage::InputData;
    uint32_t InputData(const Wrapton::WTFrameInfo* frame, void*) override
    {
        // Only the frame type is carried over; the other fields of the description stay zero.
        Wrapton::WTOutFrameInfo description{};
        description.frameType = frame->frameType;
        Deliver(frame->data, frame->length, Wrapton::kOffsetAppend, 0, &description);
        return 0;
    }
    uint32_t InputDataEx(uint64_t, const Wrapton::WTFrameInfo*, Memory::CPacket&) override { return 0; }
    uint32_t GetLastFrameInfo(void*) override { return 0; }
    uint32_t CreateTailer(const uint8_t*, uint32_t) override { return 0; }
    bool IsFrameSupported(const Wrapton::WTFrameInfo*) override { return true; }
    // The list pointer is left unset, so the zero count is what keeps a caller from reading it.
    // The same holds for the C++ variant below.
    uint32_t GetPacketCapacityC(uint32_t, const Wrapton::WTCapacityInfo**, uint32_t* count) override
    {
        *count = 0;
        return 0;
    }
    uint32_t GetPacketCapacityCPP(uint32_t, const Wrapton::WTCapacityInfo**, uint32_t* count) override
    {
        *count = 0;
        return 0;
    }
};

// Reads the first byte, so a chunk must hold at least one.
void CountBytes(const RX_FRAME_INFO*, const uint8_t* data, uint32_t length, void* user)
{
    *static_cast<uint64_t*>(user) += length;
    benchmark::DoNotOptimize(data[0]);
}

// The position arguments are ignored, so the total is the bytes delivered, not the size of the
// finished output.
void CountPositioned(const uint8_t* data, uint32_t length, uint64_t, int32_t, void* user)
{
    *static_cast<uint64_t*>(user) += length;
    benchmark::DoNotOptimize(data[0]);
}

/// Video frames of 64 KiB through a stream converter to the caller's frame callback.
void VideoToCallback(benchmark::State& state)
{
    const int32_t target = int32_t(state.range(0));
    // Any target other than 0 or 1 falls through to the KAV package, which suits the registered
    // 12; a further target needs a case of its own here.
    const uint32_t package = target == 0   ? Wrapton::kPackageTs
                             : target == 1 ? Wrapton::kPackagePs
                                           : Wrapton::kPackageKav;
    // Set before the converter is made and opened, so that the echo writer is in place whichever
    // of the two steps creates the writer.
    Wrapton::OverrideWriter(package, Wrapton::CreateWriter<EchoWriter>);
    uint64_t bytes = 0;
    CTransmuxContext context;
    context.frameCallback = CountBytes;
    context.user = &bytes;
    auto converter = CreateTransmux(target);
    converter->Open(context, kOpenContextCallbacks);
    const Bytes body(65536, 0x5A);
    Sievra::QZ_FRAME_INFO frame{};
    frame.frameType = 1;
    frame.encodeType = 2;
    frame.body = body.data();
    frame.bodyLength = uint32_t(body.size());
    for (auto _ : state) {
        // One frame object and one body serve every iteration; only the number and the time
        // advance: 1 at 40, 2 at 80, 3 at 120.
        ++frame.frameSeq;
        frame.timestamp += 40;
        benchmark::DoNotOptimize(converter->Transmux(nullptr, nullptr, &frame));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // Counts what reached the callback rather than what went in.
    state.SetBytesProcessed(int64_t(bytes));
    // The override outlives the converter, so it is taken back here, or later benchmarks would
    // meet the echo writer too.
    Wrapton::OverrideWriter(package, nullptr);
}
BENCHMARK(VideoToCallback)->Arg(0)->Arg(1)->Arg(12);

/// One second of G.711 A-law at 8000 Hz in 20 ms frames, re-encoded for the AAC target (29) or for the
/// transport stream's layer II (0). Items are seconds of sound.
void G711Reencoded(benchmark::State& state)
{
    const int32_t target = int32_t(state.range(0));
    Wrapton::OverrideWriter(Wrapton::kPackageTs, Wrapton::CreateWriter<EchoWriter>);
    // The clip is made and read before the timed loop, so ffmpeg's work is not measured.
    const Bytes alaw =
        Testing::ReadFile(Testing::MakeMedia("alaw", Testing::ToneInput(1, 8000) + "-c:a pcm_alaw -f alaw"));
    uint64_t bytes = 0;
    CTransmuxContext context;
    context.frameCallback = CountBytes;
    context.user = &bytes;
    auto converter = CreateTransmux(target);
    // Target 29 takes its output through a positioned callback and is not opened with the context,
    // unlike the transport stream.
    if (target == 29)
        converter->SetCallback(CountPositioned, &bytes);
    else
        converter->Open(context, kOpenContextCallbacks);
    for (auto _ : state)
        for (size_t at = 0; at + 160 <= alaw.size(); at += 160) {
            Sievra::QZ_FRAME_INFO frame{};
            frame.frameType = 2;
            frame.encodeType = kEncodeG711A;
            frame.body = alaw.data() + at;
            frame.bodyLength = 160;
            frame.samplesPerSec = 8000;
            frame.channels = 1;
            frame.bitsPerSample = 16;
            benchmark::DoNotOptimize(converter->Transmux(nullptr, nullptr, &frame));
        }
    // An iteration is one second of sound, so 500 items a second means 500 times real time.
    state.SetItemsProcessed(int64_t(state.iterations()));
    Wrapton::OverrideWriter(Wrapton::kPackageTs, nullptr);
}
BENCHMARK(G711Reencoded)->Arg(29)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Remuxo
