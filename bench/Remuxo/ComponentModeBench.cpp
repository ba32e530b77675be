// The component mode's packing: a frame whose payload comes in pieces, through the KAV converter and the "kav"
// packaging component, into a packet of its own.
#include "Transmux.h"
#include "Wrapton/Wrapton.h"
#include "Wrapton/WraptonComponent.h"

#include <benchmark/benchmark.h>

#include <deque>

namespace Korvel::Remuxo {
namespace {

void CountPacket(Memory::CPacket& packet, ConverCmptInfo&, void* user)
{
    *static_cast<uint64_t*>(user) += packet.size();
    benchmark::DoNotOptimize(packet.getBuffer()[0]);
}

/// Predicted H.264 frames of range(0) bytes in four pieces, after one key frame.
void KavPacketConv(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    Wrapton::initWraptonComponentLibrary();
    auto* factory = Component::CComponentHelper::getComponentFactory<Wrapton::IWrapton::IFactory>("Wrapton");
    auto package = Component::makeComponentObject(factory->create("kav"));
    auto converter = CreateTransmux(RX_TYPE_KAV_PACKET);
    uint64_t delivered = 0;
    converter->Open(PacketTarget{CountPacket, &delivered}, 0);

    std::deque<Memory::CPacket> pieces;
    for (int i = 0; i < 4; ++i) {
        Memory::CPacket piece(size / 4);
        std::fill(piece.getBuffer(), piece.getBuffer() + piece.size(), uint8_t(0x5A));
        pieces.push_back(piece);
    }
    pieces.front().getBuffer()[3] = 1; // a start code
    ComponentFrame frame{};
    frame.length = uint32_t(size / 4 * 4);
    frame.frameType = 'V';
    frame.subType = 1;
    frame.encodeType = 2;
    frame.width = 1920, frame.height = 1080, frame.frameRate = 25;
    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(&pieces));
    if (converter->PacketConv(package.get(), address, frame) != 0)
        state.SkipWithError("the key frame was refused");
    frame.subType = 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(converter->PacketConv(package.get(), address, frame));
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.length);
    benchmark::DoNotOptimize(delivered);
}
BENCHMARK(KavPacketConv)->Arg(4096)->Arg(65536)->Arg(1 << 20);

} // namespace
} // namespace Korvel::Remuxo
