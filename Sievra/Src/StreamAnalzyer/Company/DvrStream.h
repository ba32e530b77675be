// Dvr recorder streams: 10 00 09 02 or 90 00 09 02, a u32 payload length at 4, the payload at 16; every frame is
// video. Two further codes, 11 00 09 02 and 11 10 09 02, may follow a frame without starting one of their own.
#pragma once

#include "LengthPrefixedStream.h"

namespace Korvel::Sievra {

class CDvrStream : public CLengthPrefixedStream {
public:
    CDvrStream() { m_plainCallback = true; }
    uint32_t GetStreamType() override { return QZ_STREAM_DVR; }

protected:
    static constexpr uint32_t kHeader = 16;
    static constexpr SyncCode kSync[] = {{0x10000902}, {0x90000902}};
    static constexpr SyncCode kBoundary[] = {{0x10000902}, {0x90000902}, {0x11000902}, {0x11100902}};
    bool IsSyncCode(uint32_t code) override { return code == 0x10000902 || code == 0x90000902; }
    bool IsFrameBoundary(uint32_t code) override
    {
        return IsSyncCode(code) || code == 0x11000902 || code == 0x11100902;
    }
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kBoundary; }
    uint32_t HeaderSize() const override { return kHeader; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t RecutPayloadLength(uint32_t wholeLength) const override
    {
        return wholeLength > kHeader ? wholeLength - kHeader : 0;
    }
};

} // namespace Korvel::Sievra
