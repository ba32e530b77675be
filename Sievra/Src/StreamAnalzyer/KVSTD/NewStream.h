// The older "NEW" format in its three variants: MPEG-4 or H.264 frames behind small headers of their own, audio
// and data frames, each introduced by a code 00 00 01 Fx.
#pragma once

#include "OldStreamTools.h"
#include "StreamAnalyzer.h"

namespace Korvel::Sievra {

class CNewStream : public CStreamParseBase, public CFrameHelper {
public:
    /// 4, 192 or 193: which codes carry the long key-frame header, and the header sizes.
    explicit CNewStream(uint32_t variant = 4) : m_variant(variant) {}
    uint32_t GetStreamType() override { return QZ_STREAM_NEW; }
    bool TakesLentInput() const override { return false; }

protected:
    bool IsSyncCode(uint32_t code) override;
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    bool IsFrameBoundary(uint32_t code) override;
    std::span<const SyncCode> SyncCodes() const override;
    std::span<const SyncCode> BoundaryCodes() const override;
    bool FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame) override;
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;

private:
    bool BuildKeyFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame);
    bool BuildPredictedFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame);
    bool BuildDataFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame);
    bool IsLongHeaderCode(uint8_t code) const;

    uint32_t m_variant;
    uint32_t m_dataSeq = 0;
    CEndSearch m_endSearch;
};

} // namespace Korvel::Sievra
