#include "DvrStream.h"

namespace Korvel::Sievra {

bool CDvrStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    const uint8_t* header = buffer->GetData(position, kHeader);
    if (!header)
        return false;
    const uint32_t length = LoadU32LE(header + 4);
    frame->streamType = QZ_STREAM_DVR;
    if (!PlaceFrame(buffer, position, frame, uint64_t(kHeader) + length, kHeader, length))
        return false;
    if (frame->valid != kParseCheck)
        return true;
    frame->frameType = kFrameVideo;
    ParseVideo(frame);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
