// Crearo devices: units "####", a big-endian unit length, a payload and the trailer "@@@@"; the payloads, joined,
// are a raw H.264 stream that an inner analyzer cuts into pictures.
#pragma once

#include "InnerStream.h"

namespace Korvel::Sievra {

class CCrearoStream : public CCompanyStream {
public:
    CCrearoStream();

    uint32_t GetStreamType() override { return 154; }
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

protected:
    bool IsSyncCode(uint32_t code) override { return code == kSync.value; }
    std::span<const SyncCode> SyncCodes() const override { return {&kSync, 1}; }
    uint32_t HeaderSize() const override { return kHeaderLength; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*) override;

private:
    /// The end of a unit whose length field is wrong: its trailer, or the start of the next unit.
    Header FindUnitEnd(FrameLayout* layout);

    static constexpr SyncCode kSync = {0x23232323};
    static constexpr uint32_t kTrailer = 0x40404040;
    static constexpr uint32_t kHeaderLength = 13;
    static constexpr uint32_t kMinUnit = kHeaderLength + 4;

    CInnerStream m_inner;
};

} // namespace Korvel::Sievra
