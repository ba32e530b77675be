// How fast frames become KAV, and H.264 becomes length-prefixed: both should run at the speed of one copy.
#include "Wrapton/Wrapton.h"
#include "kavpacket/KavPacket.h"
#include "tool/AvcConvert.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace Korvel::Wrapton {
namespace {

// Measures three copying paths over synthetic H.264: whole frames through the flat KAV writer into
// a callback, a picture scattered over a packet list into one KAV packet, and a start-code stream
// rewritten with length prefixes. Each benchmark builds its input before the timed loop and
// reports picture or stream bytes per second. The frames only point at the pictures, so a picture
// has to outlive every frame made from it.
Bytes Picture(size_t size)
{
    Bytes picture(size);
    // Setting the low bit keeps each filler byte nonzero: i = 1 gives 138, stored as 139.
    for (size_t i = 0; i < size; ++i)
        picture[i] = uint8_t(i * 131 + 7) | 1; // no start codes inside
    // Overwrites the first five bytes with a start code and an IDR slice header, so `size` must be
    // at least 5.
    std::memcpy(picture.data(), "\0\0\0\1\x65", 5);
    return picture;
}

WTFrameInfo Frame(const Bytes& picture, uint32_t subType)
{
    WTFrameInfo frame{};
    frame.size = sizeof frame;
    frame.data = picture.data();
    frame.length = uint32_t(picture.size());
    frame.frameType = 1;
    frame.subType = subType;
    frame.encodeType = 2;
    frame.width = 1920;
    frame.height = 1080;
    frame.frameRate = 25;
    frame.time = 1614834367;
    return frame;
}

int Drop(WTOutputInfo* output, void*, void* user)
{
    *static_cast<uint64_t*>(user) += output->length;
    return 0;
}

void KavCallbackMode(benchmark::State& state)
{
    const Bytes picture = Picture(size_t(state.range(0)));
    uint64_t delivered = 0;
    const WTCreateParam create = {.size = sizeof(WTCreateParam), .user = &delivered, .outputEx = Drop};
    WTHandle writer = WT_CreateHandle(kPackageKav, &create);
    WT_CreateHeader(writer, nullptr);
    // Both frames share one picture; only subType tells them apart.
    const WTFrameInfo key = Frame(picture, 0), predicted = Frame(picture, 1);
    // The key frame goes in before timing starts, so the loop measures predicted frames alone.
    WT_InputFrame(writer, &key);
    for (auto _ : state)
        WT_InputFrame(writer, &predicted);
    WT_DestroyHandle(writer);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(KavCallbackMode)->Arg(4 << 10)->Arg(256 << 10);

void KavPacketList(benchmark::State& state)
{
    const Bytes picture = Picture(size_t(state.range(0)));
    PacketList list;
    // 262144 bytes make 188 pieces: 187 of 1400 bytes and a last one of 344.
    for (size_t at = 0; at < picture.size(); at += 1400) {
        Memory::CPacket piece(std::min<size_t>(1400, picture.size() - at));
        std::memcpy(piece.getBuffer(), picture.data() + at, piece.size());
        list.push_back(piece);
    }
    CKavPacket writer(kPackageKav, nullptr, 0);
    WTFrameInfo frame = Frame(picture, 0);
    Memory::CPacket packet(picture.size() + 1024);
    // One untimed call, so that any work done only for the first frame stays out of the figures.
    writer.InputDataEx(reinterpret_cast<uintptr_t>(&list), &frame, packet);
    for (auto _ : state)
        writer.InputDataEx(reinterpret_cast<uintptr_t>(&list), &frame, packet);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(KavPacketList)->Arg(256 << 10);

void LengthPrefixed(benchmark::State& state)
{
    Bytes stream;
    for (int i = 0; i < 64; ++i)
        Append(stream, Picture(16 << 10));
    Bytes out(CAvcConvert::NeededSize(stream.data(), uint32_t(stream.size())));
    for (auto _ : state)
        benchmark::DoNotOptimize(CAvcConvert::ConvertToLengthPrefixed(stream.data(), uint32_t(stream.size()),
                                                                      out.data(), uint32_t(out.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(LengthPrefixed);

} // namespace
} // namespace Korvel::Wrapton
