// The program-stream flavour of Hik recorders, which may begin with a 40-byte "IMKH" media header naming the codecs
// and the audio parameters. The stream is parsed by the program-stream analyzer; single stored frames are taken
// apart again by the program-stream demultiplexer.
#pragma once

#include "CompanyStream.h"
#include "StreamAnalzyer/MPEG-2/MPEG2PSDemux.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"

namespace Korvel::Sievra {

class CHikPsStream : public CStreamParseBase, public IPsDemuxOwner {
public:
    CHikPsStream();

    uint32_t GetStreamType() override { return QZ_STREAM_HIKPS; }
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;
    void SetInfoCallback(InfoCallback callback, void* user) override { m_ps.SetInfoCallback(callback, user); }

    /// Takes one stored frame apart and hands its frames to `sink`. 6 without a frame.
    virtual uint32_t ParseStoredFrame(FrameInfo* frame, IFrameCallBack* sink);
    /// The same for the file index: each frame goes to `indexSink` with the stored frame's bytes.
    virtual uint32_t ParseStoredFrameWithIndex(IndexInfo* index, FrameInfo* frame, IIndexCallBack* indexSink);
    int32_t OnDemuxFrame(FrameInfo* frame) override;

protected:
    bool IsSyncCode(uint32_t) override { return true; }
    bool BuildFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override { return true; }
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t) override { return true; }

private:
    uint32_t Demux(FrameInfo* frame);

    bool m_decided = false;
    IIndexCallBack* m_indexSink = nullptr;
    CDataCopyList m_copies;
    CMPEG2PSDemux m_demux;
    CPSStream m_ps;
    uint32_t m_videoSeq = 1;
    uint32_t m_audioSeq = 1;
    IndexInfo m_index{};
    FrameInfo m_stored{};
};

} // namespace Korvel::Sievra
