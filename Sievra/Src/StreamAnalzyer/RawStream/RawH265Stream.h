// Raw H.265 byte streams cut into frames. A frame runs from the parameter sets or first start code before a picture
// to the first slice of the next picture, or to the next parameter set after its slices; SEI units and delimiters
// stay with the frame before them.
#pragma once

#include "ESParse/H265ESParser.h"
#include "StreamAnalyzer.h"
#include "UnitStarts.h"

namespace Korvel::Sievra {

class CRawH265Stream : public CStreamParseBase {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_H265; }
    /// Delivers the pending picture; input after it starts afresh.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

protected:
    bool IsSyncCode(uint32_t code) override { return code == 1 || (code >> 8) == 1; }
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t code) override { return (code & 0xFFFFFF) == 1; }

private:
    /// The scan state, in positions relative to the bytes that the buffer retains.
    struct Scan {
        uint32_t resume = 0;
        uint32_t frameStart = 0;
        bool started = false;
        bool sliceSeen = false;
    };

    void DeliverFrame(CLogicData* buffer, uint32_t start, uint32_t end);
    /// Keeps the pending frame and what is not scanned yet; the state follows.
    void Keep(CLogicData* buffer, uint32_t scannedTo);
    void ResetScan();

    CFrameHelper m_helper;
    CH265ESParser m_parser;
    Scan m_scan;
    uint64_t m_expectedBase = 0;
    uint32_t m_expectedClears = 0;
    /// Where the scan found 00 00 01, and the tables of the frames delivered from this input.
    CUnitStarts m_units;
};

} // namespace Korvel::Sievra
