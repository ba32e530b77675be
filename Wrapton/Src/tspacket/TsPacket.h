// The transport-stream writer: each frame's packets go to the output callbacks as one chunk, with the frame's
// description for the extended callback. The stream has no header and no tail of its own.
#pragma once

#include "Package.h"
#include "TSPackageBase.h"

#include <memory>

namespace Korvel::Wrapton {

class CTsPacket : public CPackage {
public:
    CTsPacket(uint32_t packageType, const PackageCallbacks* callbacks);
    ~CTsPacket() override;

    uint32_t Init() override { return WT_OK; }
    uint32_t Deinit() override { return WT_OK; }
    uint32_t InputHeader(const WTHeaderInfo* header, uint32_t value) override;
    uint32_t InputData(const WTFrameInfo* frame, Memory::CPacket& packet) override;
    uint32_t InputData(const WTFrameInfo* frame, void* extra) override;
    uint32_t InputDataEx(uint64_t, const WTFrameInfo*, Memory::CPacket&) override { return WT_OK; }
    uint32_t GetLastFrameInfo(void*) override { return WT_OK; }
    uint32_t CreateTailer(const uint8_t*, uint32_t) override { return WT_OK; }
    bool IsFrameSupported(const WTFrameInfo* frame) override;
    uint32_t GetPacketCapacityC(uint32_t kind, const PacketCapacity** entries, uint32_t* count) override;
    uint32_t GetPacketCapacityCPP(uint32_t kind, const PacketCapacity** entries, uint32_t* count) override;

    static constexpr uint32_t kInitialBufferSize = 0x300000;

private:
    /// The checks both frame entries share; WT_OK to go on.
    uint32_t CheckFrame(const WTFrameInfo* frame);
    uint32_t EnsureRoom(uint32_t frameSize);
    uint32_t Output(const uint8_t* data, int32_t length, const WTOutFrameInfo& description);

    std::unique_ptr<CTSPackageBase> m_pTSPackage;
    uint8_t* m_pOutBuffer = nullptr;
    uint32_t m_bufferSize = 0;
    uint64_t m_outputOffset = 0;
};

} // namespace Korvel::Wrapton
