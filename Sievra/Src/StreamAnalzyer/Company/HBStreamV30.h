// HB V30 recorders: a 16-byte header of bit fields, a 24-byte video extension with size, rate, sequence and UTC
// time, and on key frames a run of extension records, of which text records become the frame's custom data.
#pragma once

#include "CompanyStream.h"

namespace Korvel::Sievra {

class CHBStreamV30 : public CCompanyStream {
public:
    uint32_t GetStreamType() override { return 158; }

protected:
    bool IsSyncCode(uint32_t code) override { return code == kSync.value; }
    std::span<const SyncCode> SyncCodes() const override { return {&kSync, 1}; }
    uint32_t HeaderSize() const override { return 16; }
    Header ReadHeader(ByteView header, uint32_t available, FrameLayout* layout) override;
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

private:
    static constexpr SyncCode kSync = {0x680062FF};

    void ReadTextRecords(ByteView whole, uint32_t from, uint32_t count, ExtKVAVIFrameInfo* ext);
};

} // namespace Korvel::Sievra
