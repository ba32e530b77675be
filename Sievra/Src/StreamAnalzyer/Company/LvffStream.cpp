#include "LvffStream.h"

namespace Korvel::Sievra {

bool CLvffStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    constexpr uint32_t kHeader = 16;
    const uint8_t* header = buffer->GetData(position, kHeader);
    if (!header)
        return false;
    const uint32_t size = LoadU32LE(header + 4);
    const uint32_t timestamp = LoadU32LE(header + 8);
    const uint16_t rate = LoadU16LE(header + 14);
    frame->streamType = QZ_STREAM_LVFF;
    // A size below 8 leaves no payload.
    if (!PlaceFrame(buffer, position, frame, uint64_t(size) + 8, kHeader, size > 8 ? size - 8 : 0))
        return false;
    if (frame->valid != kParseCheck)
        return true;
    frame->frameType = kFrameVideo;
    frame->timestamp = timestamp;
    ParseVideo(frame);
    frame->frameRate = rate;
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
