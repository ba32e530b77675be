// HuangHe recorder streams: 00 00 01 0B or 00 00 01 0E, a u32 length L at 4 (the frame is L + 12 bytes, the
// payload L - 32), the picture size and rate in the header, the timestamp at 36, the payload at 44.
#pragma once

#include "LengthPrefixedStream.h"

namespace Korvel::Sievra {

class CHuangHeStream : public CLengthPrefixedStream {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_HUANGHE; }

protected:
    static constexpr uint32_t kHeader = 44;
    static constexpr SyncCode kSync[] = {{0x0000010B}, {0x0000010E}};
    bool IsSyncCode(uint32_t code) override { return code == 0x0000010B || code == 0x0000010E; }
    bool IsFrameBoundary(uint32_t code) override { return IsSyncCode(code); }
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kSync; }
    uint32_t HeaderSize() const override { return kHeader; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
};

} // namespace Korvel::Sievra
