// SSAV: 25-byte headed units whose payloads, joined, are a Hik private or Hik PS stream, as an "IMKH" media header
// at the start of a flagged payload tells.
#pragma once

#include "InnerStream.h"

namespace Korvel::Sievra {

class CSsavStream : public CCompanyStream {
public:
    CSsavStream();

    uint32_t GetStreamType() override { return 149; }
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

    /// 144 or 145 for an "IMKH" header of those kinds, 0 for anything else, -1 for fewer than 40 bytes.
    static int32_t ProbeMediaHeader(const uint8_t* data, uint32_t length);

protected:
    bool IsSyncCode(uint32_t code) override { return code == kSync.value; }
    std::span<const SyncCode> SyncCodes() const override { return {&kSync, 1}; }
    uint32_t HeaderSize() const override { return kHeaderLength; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*) override;
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

private:
    static constexpr SyncCode kSync = {0x53534156}; // "SSAV"
    static constexpr uint32_t kHeaderLength = 25;

    CInnerStream m_inner;
    uint32_t m_innerType = 0;
    bool m_started = false;
};

} // namespace Korvel::Sievra
