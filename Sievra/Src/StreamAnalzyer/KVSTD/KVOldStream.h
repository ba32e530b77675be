// The older native formats (KVPT, NEW in three variants, HB) arrive as one stream type. This analyzer finds out
// which one a stream is from its sync codes, then hands everything to that format's analyzer; until then it
// passes on the audio frames that all three share.
#pragma once

#include "StreamAnalyzer.h"

#include <memory>
#include <vector>

namespace Korvel::Sievra {

class CKVOldStream : public IStreamAnalzyer {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override;
    /// 3 KVPT, 4 NEW, 5 HB; 0 before the format is known.
    uint32_t GetStreamType() override { return m_inner ? m_inner->GetStreamType() : 0; }
    void SetCallbackParam(uint64_t value) override { m_callbackValue = value; }

    /// The format of the input, by the first code that tells: 3, 4, 192, 193 or 5; 0 when none does. Each
    /// decision counts the input's 00 00 01 F2 codes again, towards the six that make it HB.
    uint32_t DecideType(CLogicData* buffer);

private:
    enum AudioForm : int32_t { kFormUnknown = -1, kFormShort = 0, kFormLong = 1 };
    enum Cut { kCutNeedMore, kCutDone };

    Cut CutAudioFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame);
    /// Hands on the sound frames cut so far, each with its place in the buffer.
    void DeliverPending(CLogicData* buffer, IFrameCallBack* sink);

    /// A decision over input that an earlier decision of the same pass found no type in: only the count of
    /// F2 codes can have changed its answer, so the codes are not walked again.
    uint32_t DecideAgain();

    uint32_t m_f2Count = 0;
    /// The F2 codes of the input of this pass, once a decision has walked it whole; -1 before.
    int64_t m_passF2Codes = -1;
    std::unique_ptr<IStreamAnalzyer> m_inner;
    uint32_t m_audioSeq = 1;
    int32_t m_audioForm = kFormUnknown;
    std::vector<FrameInfo> m_pending;
    std::vector<uint32_t> m_pendingAt;
    uint64_t m_callbackValue = 0;
};

} // namespace Korvel::Sievra
