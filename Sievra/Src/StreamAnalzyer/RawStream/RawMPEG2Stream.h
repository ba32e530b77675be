// Raw MPEG-2 video cut into frames: each frame holds everything from a sequence header, group header or picture
// header through the first picture and its slices, up to the next of those three codes.
#pragma once

#include "ESParse/MPEG2ESParser.h"
#include "StreamAnalyzer.h"

namespace Korvel::Sievra {

class CRawMPEG2Stream : public CStreamParseBase, public CFrameHelper {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_MPEG2; }
    /// Delivers the last picture, however short; input after it starts afresh.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

protected:
    bool IsSyncCode(uint32_t code) override { return code == 0x1B3 || code == 0x1B8 || code == 0x100; }
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t code) override { return IsSyncCode(code); }
    std::span<const SyncCode> SyncCodes() const override;
    std::span<const SyncCode> BoundaryCodes() const override { return SyncCodes(); }

private:
    /// How far the search for the end of the pending frame got, in stream offsets.
    struct Search {
        bool valid = false;
        uint32_t clearCount = 0;
        uint64_t frameStart = 0;
        bool pictureFound = false; ///< The frame's first picture start code.
        uint64_t searchedTo = 0;
    };

    CMPEG2ESParser m_parser;
    Search m_search;
    bool m_flushing = false;
};

} // namespace Korvel::Sievra
