// The second stream of Star recorders: frames that begin FF FF FF FF and a kind byte, each a run of
// length-prefixed H.264 NAL units that the analyzer turns into a plain byte stream.
#pragma once

#include "CompanyStream.h"
#include "ESParse/H264ESParser.h"

#include <memory>

namespace Korvel::Sievra {

class CStarStreamEx : public CCompanyStream {
public:
    uint32_t GetStreamType() override { return 152; }

    /// Appends the slices and parameter sets of a frame's NAL records, start codes included, to `out`; other
    /// records are dropped. 0, or -1 without payload or output.
    static int32_t ParseN264(const uint8_t* payload, uint32_t length, CLinearBuffer* out);

protected:
    bool IsSyncCode(uint32_t code) override { return code == kSync.value; }
    std::span<const SyncCode> SyncCodes() const override { return {&kSync, 1}; }
    Start IsFrameStart(CLogicData* buffer, uint32_t position, uint32_t code) override;
    uint32_t HeaderSize() const override { return kHeaderLength; }
    Header ReadHeader(ByteView, uint32_t, FrameLayout* layout) override
    {
        layout->headerLength = kHeaderLength;
        return Header::kFrame;
    }
    bool FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*) override;
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

private:
    static constexpr SyncCode kSync = {0xFFFFFFFF};
    static constexpr uint32_t kHeaderLength = 8;

    CLinearBuffer m_picture;
    std::unique_ptr<CH264ESParser> m_parser;
};

} // namespace Korvel::Sievra
