// LanXing recorders: 28-byte headed frames, video described by the parser of the codec the header names.
#pragma once

#include "CompanyStream.h"
#include "ESParse/ESParser.h"

#include <memory>

namespace Korvel::Sievra {

class CLanXingStream : public CCompanyStream {
public:
    uint32_t GetStreamType() override { return 159; }

protected:
    bool IsSyncCode(uint32_t code) override { return code == kSync.value; }
    std::span<const SyncCode> SyncCodes() const override { return {&kSync, 1}; }
    uint32_t HeaderSize() const override { return 28; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*) override;
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

private:
    static constexpr SyncCode kSync = {0xDB1F9DBF};

    std::unique_ptr<CESParser> m_parser;
    uint32_t m_encodeType = 0;
};

} // namespace Korvel::Sievra
