// Sanli recorder streams: 00 0D 53 54, a u32 payload length at 4, the block kind at 15 (1 video), the payload at 32.
#pragma once

#include "LengthPrefixedStream.h"

namespace Korvel::Sievra {

class CSanliStream : public CLengthPrefixedStream {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_SANLI; }

protected:
    static constexpr uint32_t kHeader = 32;
    static constexpr SyncCode kSync[] = {{0x000D5354}};
    bool IsSyncCode(uint32_t code) override { return code == kSync[0].value; }
    bool IsFrameBoundary(uint32_t code) override { return code == kSync[0].value; }
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kSync; }
    uint32_t HeaderSize() const override { return kHeader; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
};

} // namespace Korvel::Sievra
