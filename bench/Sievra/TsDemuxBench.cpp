// Transport and program streams cut into raw frames: packet walk, per-stream assembly and the frame hand-over.
#include "FrameFeed.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"

#include "support/Ffmpeg.h"

#include <benchmark/benchmark.h>

namespace Korvel::Sievra {
namespace {

using namespace Bench;

/// Ten seconds of 720p at 16 Mbit/s with AAC, as a camera streams it.
const Bytes& Stream()
{
    static const Bytes stream = Testing::ReadFile(Testing::MakeMedia(
        "ts", "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 -f lavfi -i sine=f=440:r=48000:d=10 -threads 1 "
              "-pix_fmt yuv420p -g 25 -bf 0 -c:v libx264 -preset ultrafast -b:v 16M -x264-params repeat-headers=1 "
              "-c:a aac -b:a 64k -f mpegts"));
    return stream;
}

void TsToFrames(benchmark::State& state)
{
    BlocksToFrames<CTSStream>(state, Stream());
}
BENCHMARK(TsToFrames)->ArgName("block")->Arg(10240)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

/// The same content as a program stream, with the stream map that names its codecs in front.
const Bytes& ProgramStream()
{
    static const Bytes stream = [] {
        const Bytes source = Testing::ReadFile(Testing::MakeMedia(
            "vob", "-f lavfi -i testsrc2=s=1280x720:r=25:d=10 -f lavfi -i sine=f=440:r=48000:d=10 -threads 1 "
                   "-pix_fmt yuv420p -g 25 -bf 0 -c:v libx264 -preset ultrafast -b:v 16M "
                   "-x264-params repeat-headers=1 -c:a mp2 -b:a 64k -f vob"));
        // Pack header, then a map: H.264 on ffmpeg's video id 0xE2, MPEG audio on 0xC0.
        static constexpr uint8_t kHead[] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01,
                                            0x01, 0x89, 0xC3, 0xF8, 0x00, 0x00, 0x01, 0xBC, 0x00, 0x12,
                                            0x80, 0x01, 0x00, 0x00, 0x00, 0x08, 0x1B, 0xE2, 0x00, 0x00,
                                            0x03, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        Bytes stream;
        stream.reserve(sizeof kHead + source.size());
        Append(stream, ByteView(kHead, sizeof kHead));
        Append(stream, source);
        return stream;
    }();
    return stream;
}

void PsToFrames(benchmark::State& state)
{
    BlocksToFrames<CPSStream>(state, ProgramStream());
}
BENCHMARK(PsToFrames)->ArgName("block")->Arg(10240)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Korvel::Sievra
