#include "SanliStream.h"

namespace Korvel::Sievra {

bool CSanliStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    constexpr uint32_t kHeader = 32;
    const uint8_t* header = buffer->GetData(position, kHeader);
    if (!header)
        return false;
    const uint32_t length = LoadU32LE(header + 4);
    const bool video = header[15] == 1;
    frame->streamType = QZ_STREAM_SANLI;
    if (!PlaceFrame(buffer, position, frame, uint64_t(kHeader) + length, kHeader, length))
        return false;
    if (frame->valid != kParseCheck)
        return true;
    if (!video) {
        MarkRecut(frame);
        return true;
    }
    frame->frameType = kFrameVideo;
    ParseVideo(frame);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
