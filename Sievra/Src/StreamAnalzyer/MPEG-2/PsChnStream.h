// The video elementary stream of a program stream: PES payloads gathered into whole frames. A codec with a parser
// ends a frame where the parser sees a new picture; the private codecs end it at the boundary marks of the PES
// headers.
#pragma once

#include "ESParse/ESParser.h"
#include "PESParser.h"
#include "PayloadCopies.h"
#include "StreamAnalyzer.h"

#include <memory>

namespace Korvel::Sievra {

/// The marks a frame record with on its way from the channel to its analyzer.
constexpr uint32_t kStreamFromPsChannel = 11;
/// Encode types from here on are private: no parser, frames cut at the boundary marks.
constexpr uint32_t kFirstPrivateEncodeType = 37;
/// The most that a PS video frame may gather.
constexpr uint32_t kMaxPsFrameBytes = 8u << 20;

class CPsChnStream {
public:
    CPsChnStream();
    ~CPsChnStream();

    /// With `copies`, each frame's bytes go there and stay valid until it recycles them.
    void SetCallback(IFrameCallBack* sink, CPayloadCopies* copies = nullptr)
    {
        m_sink = sink;
        m_copies = copies;
    }
    void SetInfoCallback(InfoCallback callback, void* user)
    {
        m_infoCallback = callback;
        m_infoUser = user;
    }
    void SetEncodeType(uint32_t encodeType) { m_encodeType = encodeType; }
    /// Records a change for the next payload; returns the parser's encode type, 0 without a parser.
    uint32_t CheckEncodeType(uint32_t encodeType);
    void ApplyPendingChange();
    /// 0, or 13 for a null payload or a frame that cannot grow. `pts` is the packet's, -1 without one.
    int32_t InputData(const PESPayloadInfo* payload, int64_t pts = -1);
    int32_t Flush();
    void Reset();
    CESParser* GetESParser() { return m_parser.get(); }
    /// A frame is being gathered.
    bool Busy() const { return !m_buffer.Empty(); }
    /// The bytes of the frame being gathered: the last ones of the payloads given so far.
    uint32_t Pending() const { return m_buffer.Size(); }
    /// The time stamp of the frame handed over last: of the packet it began in, -1 when it began after another
    /// frame in the same packet or in a packet without one.
    int64_t HandedPts() const { return m_handedPts; }

private:
    void CreateESParser();
    static uint32_t NextUnit(const uint8_t* data, uint32_t length, uint32_t from);
    bool IsFrameStart(const uint8_t* data, uint32_t length);
    /// The unit carries picture data, so that a frame holding it can end.
    bool HoldsPicture(const uint8_t* unit, uint32_t length);
    /// The codec's units begin with a zero byte before 00 00 01: it belongs to the unit after it.
    bool FourByteStartCodes() const { return m_encodeType == kEncodeH264B || m_encodeType == kEncodeH265; }
    /// The codec's frames begin with a start code, so that bytes in front of the first one belong to no frame here.
    bool FramesAtStartCodes() const;
    void FinishFrame();
    void SplitStartCode(const uint8_t* data, uint32_t length);
    bool IsNewFrame(const uint8_t* data, uint32_t length);
    bool Append(const PESPayloadInfo* payload);
    bool Append(const uint8_t* data, uint32_t length);
    void Hand(FrameInfo* frame);

    std::unique_ptr<CESParser> m_parser;
    uint32_t m_encodeType = 0;
    IFrameCallBack* m_sink = nullptr;
    CPayloadCopies* m_copies = nullptr;
    CFrameBytes m_buffer;
    bool m_started = false;
    bool m_changePending = false;
    uint32_t m_pendingEncodeType = 0;
    bool m_frameTypeKnown = false;
    FrameInfo m_frame{};
    InfoCallback m_infoCallback = nullptr;
    void* m_infoUser = nullptr;
    bool m_damaged = false;
    bool m_hasPicture = false;
    /// Reading resumed inside the stream: what precedes the first start code is the tail of a frame not gathered.
    bool m_resumed = false;
    int64_t m_framePts = -1;
    int64_t m_handedPts = -1;
};

} // namespace Korvel::Sievra
