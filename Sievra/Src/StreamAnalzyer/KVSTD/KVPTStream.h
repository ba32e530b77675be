// The oldest of the maker's formats: MPEG-4 Part 2 video in "KVPT" blocks with the older formats' audio frames
// between them.
#pragma once

#include "StreamAnalyzer.h"

namespace Korvel::Sievra {

class CKVPTStream : public CStreamParseBase, public CFrameHelper {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_KVPT; }
    bool TakesLentInput() const override { return false; }

protected:
    bool IsSyncCode(uint32_t code) override;
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    bool IsFrameBoundary(uint32_t code) override;
    std::span<const SyncCode> SyncCodes() const override;
    /// A frame that knows its length keeps it; one without is cut at the next sync code.
    bool FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame) override;

private:
    bool BuildVideoBlock(CLogicData* buffer, uint32_t position, FrameInfo* frame);
};

} // namespace Korvel::Sievra
