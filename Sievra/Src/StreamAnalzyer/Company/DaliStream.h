// Dali recorder streams: frames open with 55 AA AA 55 and carry one of two big-endian header layouts, chosen by the
// tag "DALI264" (24 bytes: kind at 14, hundredths of a second at 15, the date and time at 16, the payload length at
// 20) or "DALIMP4" (16 bytes: kind at 13, a u16 payload length at 14) that comes before them. Without a tag the
// first layout holds. Kinds other than 0 and 1 are handed on incomplete.
#pragma once

#include "LengthPrefixedStream.h"

namespace Korvel::Sievra {

class CDaliStream : public CLengthPrefixedStream {
public:
    CDaliStream() { m_plainCallback = true; }
    uint32_t GetStreamType() override { return QZ_STREAM_DALI; }

protected:
    static constexpr uint32_t kFrameSync = 0x55AAAA55;
    static constexpr uint32_t kTag = 0x44414C49; // "DALI"
    static constexpr SyncCode kSync[] = {{kFrameSync}, {kTag}};
    static constexpr SyncCode kBoundary[] = {{kFrameSync}};

    /// A tag is read where a frame would start: it sets the layout and is stepped over.
    bool IsSyncCode(uint32_t code) override { return code == kFrameSync || code == kTag; }
    bool IsFrameBoundary(uint32_t code) override { return code == kFrameSync; }
    std::span<const SyncCode> SyncCodes() const override { return kSync; }
    std::span<const SyncCode> BoundaryCodes() const override { return kBoundary; }
    uint32_t HeaderSize() const override;
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    uint32_t RecutPayloadLength(uint32_t wholeLength) const override
    {
        const uint32_t header = LayoutHeader();
        return wholeLength > header ? wholeLength - header : 0;
    }

private:
    enum Layout : uint32_t { kMpeg4Layout = kEncodeMpeg4, kH264Layout = kEncodeH264 };
    static constexpr uint32_t kTagSize = 7;
    uint32_t LayoutHeader() const { return m_layout == kH264Layout ? 24 : 16; }

    uint32_t m_layout = kH264Layout;
};

} // namespace Korvel::Sievra
