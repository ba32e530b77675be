// Zwsj recorder streams: a frame is "JVS" and any fourth byte, four bytes not read, and the payload up to the next
// "JVS". A frame that holds "SKIP" before then is handed on incomplete as a block of type 0.
#pragma once

#include "LengthPrefixedStream.h"

namespace Korvel::Sievra {

class CZwsjStream : public CLengthPrefixedStream {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_ZWSJ; }

protected:
    static constexpr SyncCode kSync[] = {{0x4A565300, 0xFFFFFF00}};
    bool IsSyncCode(uint32_t code) override { return kSync[0].Matches(code); }
    bool IsFrameBoundary(uint32_t code) override { return kSync[0].Matches(code); }
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kSync; }
    uint32_t HeaderSize() const override { return 8; };
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    /// The frame runs to the next sync code: there is no length to check.
    bool ChecksNextSync() const override { return false; }
};

} // namespace Korvel::Sievra
