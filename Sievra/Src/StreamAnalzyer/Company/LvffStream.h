// Lvff recorder streams: "00dc", a u32 chunk size s at 4 (the frame is s + 8 bytes, the payload s - 8), the
// timestamp at 8, the frame rate as a u16 at 14, the payload at 16.
#pragma once

#include "LengthPrefixedStream.h"

namespace Korvel::Sievra {

class CLvffStream : public CLengthPrefixedStream {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_LVFF; }

protected:
    static constexpr uint32_t kHeader = 16;
    static constexpr SyncCode kSync[] = {{0x30306463}};
    bool IsSyncCode(uint32_t code) override { return code == kSync[0].value; }
    bool IsFrameBoundary(uint32_t code) override { return code == kSync[0].value; }
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kSync; }
    uint32_t HeaderSize() const override { return kHeader; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
};

} // namespace Korvel::Sievra
