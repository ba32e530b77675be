// Raw H.264 byte streams cut into frames at picture boundaries. A frame runs from the parameter sets, SEI or
// delimiter before a picture (or its first slice) to the unit that begins the next picture; the two fields of a
// pair form one frame.
#pragma once

#include "ESParse/H264ESParser.h"
#include "StreamAnalyzer.h"
#include "UnitStarts.h"

#include <vector>

namespace Korvel::Sievra {

class CRawH264Stream : public CStreamParseBase {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_H264; }
    /// Ends the pending frame with a marker, so that the last picture is delivered; input after it starts afresh.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;
    void Reset() override;

protected:
    bool IsSyncCode(uint32_t code) override { return code == 0x00000001; }
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t code) override { return code == 0x00000001; }

private:
    /// The scan state, in positions relative to the bytes that the buffer retains.
    struct Scan {
        uint32_t resume = 0;     ///< Where the next call goes on looking for start codes.
        uint32_t frameStart = 0; ///< Of the pending frame.
        uint32_t nalStart = 0;   ///< Of the unit before the one being looked at.
        uint32_t sliceStart = 0; ///< Of the last slice read, while sliceSeen.
        uint8_t previousType = 0;
        /// The pending frame holds a slice: the units after it (filler data, end of sequence) do not hide where
        /// the next picture begins.
        bool sliceSeen = false;
        bool started = false; ///< At the first sequence parameter set or IDR slice.
        uint32_t accumulatedStructure = 0;
        uint32_t lastStructure = 0;
        uint32_t lastFrameNum = 0;
        bool repeat = false;
        bool frameNumChanged = false;
    };

    void FinishUnit(CLogicData* buffer, uint32_t current, uint8_t type, bool firstMbZero);
    void FinishSlice(CLogicData* buffer, uint32_t current);
    void DeliverFrame(CLogicData* buffer, uint32_t start, uint32_t end, uint32_t validity);
    void ResetScan();

    CFrameHelper m_helper;
    CH264ESParser m_parser;
    Scan m_scan;
    /// Where the retained bytes begin in the stream, and the buffer's clear count, when the scan state was kept:
    /// it applies only to the same bytes.
    uint64_t m_expectedBase = 0;
    uint32_t m_expectedClears = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_frameRate = 0;
    uint32_t m_codedWidth = 0;
    uint32_t m_codedHeight = 0;
    std::vector<uint32_t> m_sliceTypes;
    /// Where the scan found 00 00 01, and the tables of the frames delivered from this input.
    CUnitStarts m_units;
    uint64_t m_pictures = 0; ///< Delivered since the reset.
    /// A picture was shown out of its decoding order: from then on every picture is timed by its order count.
    bool m_reordered = false;
};

} // namespace Korvel::Sievra
