// Pu8000 recorder streams: 01 00 00 00, then a u32 that must be 1, a u32 payload length at 16, the block kind at 21
// (5, 23 or 8 video; 0 audio), the payload at 24. A header whose second word is not 1 is stepped over 8 bytes at a
// time, each step handed on as an incomplete frame of type 0.
#pragma once

#include "LengthPrefixedStream.h"

namespace Korvel::Sievra {

class CPu8000Stream : public CLengthPrefixedStream {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_PU8000; }

protected:
    static constexpr uint32_t kHeader = 24;
    static constexpr SyncCode kSync[] = {{0x01000000}};
    bool IsSyncCode(uint32_t code) override { return code == kSync[0].value; }
    bool IsFrameBoundary(uint32_t code) override { return code == kSync[0].value; }
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kSync; }
    uint32_t HeaderSize() const override { return kHeader; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    /// The header was checked as the frame was built; no next-sync check.
    bool ChecksNextSync() const override { return false; }
};

} // namespace Korvel::Sievra
