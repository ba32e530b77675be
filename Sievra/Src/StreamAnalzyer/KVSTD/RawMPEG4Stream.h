// Raw MPEG-4 Part 2 video, cut into one frame per VOP with the headers before it, with the older formats' audio
// frames interleaved. The extended variant takes the long audio header and serves as the inner analyzer of HB
// streams.
#pragma once

#include "OldStreamTools.h"
#include "StreamAnalyzer.h"

namespace Korvel::Sievra {

class CRawMPEG4Stream : public CStreamParseBase, public CFrameHelper {
public:
    uint32_t GetStreamType() override { return QZ_STREAM_MPEG4; }
    /// Closes the last frame, which no start code follows: every complete VOP comes out.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;

protected:
    bool IsSyncCode(uint32_t code) override;
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    bool IsFrameBoundary(uint32_t code) override;
    std::span<const SyncCode> SyncCodes() const override;
    std::span<const SyncCode> BoundaryCodes() const override { return SyncCodes(); }
    bool FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame) override
    {
        (void)buffer, (void)position, (void)frame;
        return true;
    }

    virtual bool BuildAudioFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    virtual bool IsNextCodeBoundary(CLogicData* buffer, uint32_t position, uint32_t length);

private:
    bool BuildVideoFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame);

    uint32_t m_volWidth = 0;
    uint32_t m_volHeight = 0;
    bool m_flushing = false;
    CEndSearch m_endSearch;
};

class CRawMPEG4StreamEx : public CRawMPEG4Stream {
protected:
    bool BuildAudioFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    bool IsNextCodeBoundary(CLogicData* buffer, uint32_t position, uint32_t length) override
    {
        (void)buffer, (void)position, (void)length;
        return true;
    }
};

} // namespace Korvel::Sievra
