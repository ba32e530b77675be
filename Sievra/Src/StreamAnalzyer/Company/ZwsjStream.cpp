#include "ZwsjStream.h"

namespace Korvel::Sievra {

bool CZwsjStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    constexpr uint32_t kHeader = 8;
    static constexpr SyncCode kEndOrSkip[] = {kSync[0], {0x534B4950}}; // "SKIP"
    if (!buffer->GetData(position, kHeader))
        return false;
    const uint32_t end = FindBoundary(buffer, position, position + kHeader, kEndOrSkip);
    if (end == kNoPosition)
        return false;
    frame->streamType = QZ_STREAM_ZWSJ;
    if (end < buffer->GetSize() && buffer->PeekU32BE(end) == kEndOrSkip[1].value) {
        MarkRecut(frame);
        return true;
    }
    const uint32_t length = end - position;
    if (!PlaceFrame(buffer, position, frame, length, kHeader, length - kHeader))
        return false;
    if (frame->valid != kParseCheck)
        return true;
    frame->frameType = kFrameVideo;
    ParseVideo(frame);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
