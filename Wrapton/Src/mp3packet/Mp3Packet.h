// The writer of MP3 files (package type 26): an empty tag header, the coded frames unchanged, and a closing tag.
#pragma once

#include "../Package.h"

namespace Korvel::Wrapton {

// Keeps no frames and no index: the running offset is its only own state, so output is append-only
// and nothing is rewritten at the end. Calls that have no work for this format simply answer
// WT_OK.
class CMp3Packet : public CPackage {
public:
    CMp3Packet(uint32_t packageType, const PackageCallbacks* callbacks) : CPackage(packageType, callbacks) {}

    uint32_t Init() override { return WT_OK; }
    uint32_t Deinit() override { return WT_OK; }
    uint32_t InputHeader(const WTHeaderInfo* header, uint32_t value) override;
    using CPackage::InputData;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return WT_OK; }
    uint32_t GetLastFrameInfo(void*) override { return WT_OK; }
    uint32_t CreateTailer(const uint8_t* data, uint32_t length) override;
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

private:
    void Emit(const uint8_t* data, uint32_t length);

    // Bytes emitted so far, which is also the absolute offset of the next piece. Only Emit changes
    // it, after delivering; output sent any other way would make later offsets overlap.
    uint64_t m_written = 0;
};

} // namespace Korvel::Wrapton
