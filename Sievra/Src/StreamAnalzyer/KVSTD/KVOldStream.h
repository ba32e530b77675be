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

    /// The format of the input, by the first code that tells: 3, 4, 192, 193 or 5; 0 when none does.
    uint32_t DecideType(CLogicData* buffer);

private:
    enum AudioForm : int32_t { kFormUnknown = -1, kFormShort = 0, kFormLong = 1 };
    enum Cut { kCutNeedMore, kCutDone };

    Cut CutAudioFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame);
    void DeliverPending(IFrameCallBack* sink);

    uint32_t m_f2Count = 0;
    std::unique_ptr<IStreamAnalzyer> m_inner;
    uint32_t m_audioSeq = 1;
    int32_t m_audioForm = kFormUnknown;
    std::vector<FrameInfo> m_pending;
    uint64_t m_callbackValue = 0;
};

} // namespace Korvel::Sievra
