// Streams of stream type 140: raw H.264 under another name.
#pragma once

#include "RawH264Stream.h"

namespace Korvel::Sievra {

class CIfvStream : public IStreamAnalzyer {
public:
    uint32_t ParseData(CLogicData* buffer, IFrameCallBack* sink) override { return m_h264.ParseData(buffer, sink); }
    uint32_t GetStreamType() override { return QZ_STREAM_IFV; }
    /// Delivers the last picture, as the contained analyzer does.
    uint32_t Flush(CLogicData* buffer, IFrameCallBack* sink) override { return m_h264.Flush(buffer, sink); }

private:
    CRawH264Stream m_h264;
};

} // namespace Korvel::Sievra
