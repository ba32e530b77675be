// The maker's own program-stream flavour: every pack carries one frame, and the codecs, sizes and date-times come
// from the maker's stream records in the stream map.
#pragma once

#include "ESParse/ESParser.h"
#include "PayloadCopies.h"
#include "PsStreamMap.h"
#include "StreamAnalyzer.h"

#include <memory>

namespace Korvel::Sievra {

class CKVPSStream : public CStreamParseBase, public CFrameHelper {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    uint32_t GetStreamType() override { return QZ_STREAM_KVPS; }
    /// Ends the last pack.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override;
    void Reset() override;

    /// The frame of one pack: 0, or all ones for a null or empty pack.
    uint32_t BuildFrameFromPack(const uint8_t* pack, uint32_t length, FrameInfo* frame);

protected:
    bool IsSyncCode(uint32_t code) override { return code == 0x000001BA; }
    bool BuildFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override { return true; }
    void CheckFrame(CLogicData*, uint32_t, FrameInfo*, ExtKVAVIFrameInfo*) override {}
    bool IsFrameBoundary(uint32_t) override { return true; }

private:
    /// `map` and `pes` run from the start code to the end of the pack.
    void ReadMap(ByteView map);
    void ReadPes(ByteView pes, uint32_t* timestamp);
    /// The date-time of a frame stamped `current`, one step after `previous`.
    static void Step(QZ_TIME* running, uint32_t* previous, uint32_t current);

    bool m_keyFlag = false;
    bool m_mapSeen = false;
    bool m_audioFresh = true;
    KvStreamRecord m_video{};
    KvStreamRecord m_audio{};
    uint32_t m_videoStamp = 0;
    uint32_t m_previousVideoStamp = 0;
    uint32_t m_audioStamp = 0;
    uint32_t m_previousAudioStamp = 0;
    QZ_TIME m_videoTime{};
    QZ_TIME m_audioTime{};
    CFrameBytes m_es;
    CPayloadCopies m_copies;
    std::unique_ptr<CESParser> m_parser;
    uint32_t m_parserEncodeType = 0;
    uint32_t m_resume = 0;
    bool m_havePack = false;
    uint64_t m_expectedBase = 0;
    uint32_t m_expectedClears = 0;
};

} // namespace Korvel::Sievra
