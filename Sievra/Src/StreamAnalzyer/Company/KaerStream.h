// Kaer recorder streams: a run of blocks without a sync code of their own, each a 12-byte header (the frame number
// at 0, a time counter of hundredths at 8, the kind at 9: 'P' sound, anything else video with bit 7 marking the
// continuation of a NAL unit, the payload length at 10) and a payload that begins 00 00 00 01. Blocks with one
// frame number make one frame, complete when a block of the next frame arrives or the input ends.
#pragma once

#include "CompanyStream.h"
#include "ESParse/H264ESParser.h"

#include <memory>

namespace Korvel::Sievra {

class CKaerStream : public CStreamParseBase, public CFrameHelper {
public:
    CKaerStream();
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    /// The end of the input completes the frame in progress, unless its last block was cut short.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_KAER; }

protected:
    bool IsSyncCode(uint32_t) override { return false; }
    bool IsFrameBoundary(uint32_t) override { return false; }
    bool BuildFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override { return false; }
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}

private:
    static constexpr uint32_t kBlockHeader = 12;
    static constexpr uint32_t kHead = 16; ///< The header and the start code that identifies a block.

    /// Walks the blocks from where the last call stopped; returns the position from which the input is kept.
    uint32_t Walk(CLogicData* buffer);
    /// Adds the block at `at` (its whole `length` bytes) to the frame in progress, handing that frame on first
    /// when the block begins the next one.
    void TakeBlock(CLogicData* buffer, uint32_t at, const uint8_t* block, uint32_t length);
    void DeliverFrame(CLogicData* buffer);
    void ForgetFrame();
    void MeasureFrameRate(uint8_t counter);

    std::unique_ptr<CH264ESParser> m_parser;
    CLinearBuffer m_payload; ///< The payload parts of the frame's blocks.
    CLinearBuffer m_blocks;  ///< The frame's blocks as they stand.
    CDataCopyList m_copies;
    Bytes m_joined;
    bool m_started = false;
    /// The stream offset of the first block of the frame in progress, whose bytes the input keeps so that the
    /// frame is indexed at it.
    uint64_t m_frameOffset = 0;
    /// The stream offset where the walk goes on: the blocks before it are taken.
    uint64_t m_walked = 0;
    uint32_t m_clearCount = 0;
    /// The input ended inside a block of the frame in progress: that frame is cut short.
    bool m_frameCut = false;
    uint8_t m_frameHead[kHead] = {}; ///< The first block's head of the frame in progress.
    uint16_t m_blockFrameNumber = 0; ///< Of the last block taken.
    uint8_t m_previousCounter = 0;   ///< The time counter of the last video frame.
    uint32_t m_frameCount = 0;
    uint32_t m_elapsed = 0; ///< Hundredths since the rate was last measured.
    uint32_t m_measuredRate = 0;
};

} // namespace Korvel::Sievra
