#include "Pu8000Stream.h"

namespace Korvel::Sievra {

bool CPu8000Stream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    constexpr uint32_t kHeader = 24;
    constexpr uint32_t kStep = 8;
    const uint8_t* header = buffer->GetData(position, kHeader);
    if (!header)
        return false;
    if (LoadU32LE(header + 4) != 1) {
        frame->frameDataLength = kStep;
        frame->valid = kParseSearch;
        return true;
    }
    const uint32_t length = LoadU32LE(header + 16);
    const uint8_t kind = header[21];
    frame->streamType = QZ_STREAM_PU8000;
    if (!PlaceFrame(buffer, position, frame, uint64_t(kHeader) + length, kHeader, length))
        return false;
    if (frame->valid != kParseCheck)
        return true;
    if (kind == 5 || kind == 23 || kind == 8) {
        frame->frameType = kFrameVideo;
        ParseVideo(frame);
        FillFromKeyFrame(frame);
    } else if (kind == 0) {
        frame->frameType = kFrameAudio; // the header names neither codec nor rate
    }
    return true;
}

} // namespace Korvel::Sievra
