#include "HuangHeStream.h"

namespace Korvel::Sievra {

bool CHuangHeStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    constexpr uint32_t kHeader = 44;
    const uint8_t* header = buffer->GetData(position, kHeader);
    if (!header)
        return false;
    const uint32_t length = LoadU32LE(header + 4);
    const uint16_t width = LoadU16LE(header + 22);
    const uint16_t height = LoadU16LE(header + 24);
    const uint16_t rate = LoadU16LE(header + 28);
    const uint32_t timestamp = LoadU32LE(header + 36);
    frame->streamType = QZ_STREAM_HUANGHE;
    // A length below 32 leaves no payload.
    if (!PlaceFrame(buffer, position, frame, uint64_t(length) + 12, kHeader, length > 32 ? length - 32 : 0))
        return false;
    if (frame->valid != kParseCheck)
        return true;
    frame->frameType = kFrameVideo;
    frame->timestamp = timestamp;
    ParseVideo(frame);
    frame->frameRate = rate;
    frame->height = height;
    frame->width = width;
    FillFrameInfo(frame);
    return true;
}

} // namespace Korvel::Sievra
