// The program-stream writer: each frame's pack goes to the output callbacks as one chunk, with the frame's
// description for the extended callback. The stream has no header and no tail of its own.
#pragma once

#include "PSPackaging.h"
#include "Package.h"

#include <memory>

namespace Korvel::Wrapton {

class CPsPacket : public CPackage {
public:
    CPsPacket(uint32_t packageType, const PackageCallbacks* callbacks);
    ~CPsPacket() override = default;

    uint32_t Init() override { return WT_OK; }
    uint32_t Deinit() override { return WT_OK; }
    uint32_t InputHeader(const WTHeaderInfo*, uint32_t) override { return WT_OK; }
    /// The packet is not used: the chunk goes to the callbacks as from the other entry.
    uint32_t InputData(const WTFrameInfo* frame, Memory::CPacket& packet) override;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return WT_OK; }
    uint32_t GetLastFrameInfo(void*) override { return WT_OK; }
    uint32_t CreateTailer(const uint8_t*, uint32_t) override { return WT_OK; }
    /// `data` is a key of `length` bytes: "back_play" switches the clocks to the frames' own times.
    uint32_t SetExtInfo(const void* data, uint32_t length) override;
    uint32_t GetExtInfo(const void**, uint32_t*) override { return WT_OK; }
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) override;

private:
    std::unique_ptr<CPSPackaging> m_packager;
    uint64_t m_outputOffset = 0;
    CDynamicBuffer m_buffer;
};

} // namespace Korvel::Wrapton
