// Raw SVAC video cut into pictures at the first slices of fields and frames; the two fields of an interlaced picture
// form one frame, and a field without its partner goes alone, marked as cut short.
#pragma once

#include "ESParse/SvacESParser.h"
#include "StreamAnalyzer.h"

namespace Korvel::Sievra {

class CRawSvacStream : public CStreamParseBase {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_SVAC; }
    /// Delivers the pending picture; input after it starts afresh.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

protected:
    bool IsSyncCode(uint32_t code) override { return code == 1; }
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t code) override { return code == 1; }

private:
    /// The walk's state, in positions relative to the bytes that the buffer retains.
    struct Scan {
        uint32_t resume = 0;
        uint32_t frameStart = 0;
        uint32_t unitStart = 0;
        uint8_t unitType = 0;
        bool started = false;
        uint32_t pending = 0;   ///< First slices of the pending picture.
        uint32_t structure = 0; ///< OR of their picture structures.
    };

    /// Handles the unit [unit start, end) now that it is complete.
    void FinishUnit(CLogicData* buffer, uint32_t end);
    void Emit(CLogicData* buffer, uint32_t end, uint32_t validity);
    void Keep(CLogicData* buffer, uint32_t scannedTo);

    CFrameHelper m_helper;
    CSvacESParser m_parser;
    Scan m_scan;
    int32_t m_frameType = kPictureUndetermined;
    SvacSequenceInfo m_sequence;
    uint64_t m_expectedBase = 0;
    uint32_t m_expectedClears = 0;
};

/// Motion JPEG cut into images at each start of image followed by a segment marker, ten a second.
class CRawMJPEGStream : public CStreamParseBase {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_MJPEG; }
    /// Delivers the last image; input after it starts afresh.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

protected:
    bool IsSyncCode(uint32_t code) override;
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t code) override { return IsSyncCode(code); }
    std::span<const SyncCode> SyncCodes() const override;
    std::span<const SyncCode> BoundaryCodes() const override { return SyncCodes(); }
    /// The image is whole: its size, number and time.
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

private:
    uint32_t m_count = 0;
    /// Stream offset of the image whose end is being looked for.
    uint64_t m_pending = UINT64_MAX;
};

} // namespace Korvel::Sievra
