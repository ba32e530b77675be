// HB streams: MPEG-4 video cut into fixed blocks of 1024 bytes behind 16-byte headers, with long-form audio
// frames. The blocks are joined again and cut into real frames by an inner raw MPEG-4 analyzer.
#pragma once

#include "KvavRecords.h"
#include "RawMPEG4Stream.h"

namespace Korvel::Sievra {

class CHBStream : public CStreamParseBase, public IFrameCallBack {
public:
    /// The assembly of video: a restart is pending, a key frame is awaited, or frames pass.
    enum Assembly : uint32_t { kRestart = 0, kAwaitKey = 1, kPassing = 2 };

    uint32_t GetStreamType() override { return QZ_STREAM_HB; }
    uint32_t Init() override { return uint32_t(m_inner.Init()); }
    int32_t OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue) override;
    uint32_t ResetAssembly();

protected:
    bool IsSyncCode(uint32_t code) override;
    bool BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    void CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override;
    bool IsFrameBoundary(uint32_t code) override;
    std::span<const SyncCode> SyncCodes() const override;
    bool FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame) override;
    void Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext) override { OnFrame(frame, ext, m_callbackValue); }
    void BeginParse() override { m_copies.Clear(); }

private:
    bool BuildBlock(CLogicData* buffer, uint32_t position, FrameInfo* frame);
    void PassOn(FrameInfo* frame);

    uint32_t m_audioSeq = 1;
    uint32_t m_lastBlockSeq = 0;
    FrameInfo m_storedBlock{};
    bool m_haveBlock = false;
    CRawMPEG4StreamEx m_analyzer;
    CLogicData m_inner;
    uint32_t m_assembly = kPassing;
    CDataCopyList m_copies;
};

} // namespace Korvel::Sievra
