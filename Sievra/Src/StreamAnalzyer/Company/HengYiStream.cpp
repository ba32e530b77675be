#include "HengYiStream.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Sievra {

uint32_t CHengYiStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    if (!m_infoSettled && !ParseInfoHeader(buffer))
        return 0;
    return CLengthPrefixedStream::ParseData(buffer, sink);
}

bool CHengYiStream::ParseInfoHeader(CLogicData* buffer)
{
    static constexpr SyncCode kCodes[] = {{0x000001C6}, {0x000001C7}};
    const uint32_t at = buffer->FindCode(kCodes, 0);
    if (at == kNoPosition) {
        if (m_flushing)
            return m_infoSettled = true;
        EndParse();
        buffer->ClearFront(std::max<int64_t>(int64_t(buffer->GetSize()) - 3, 0));
        return false;
    }
    if (buffer->PeekU32BE(at) == 0x000001C6) {
        const uint8_t* info = buffer->GetData(at, kInfoSize);
        if (!info) {
            if (m_flushing)
                return m_infoSettled = true;
            buffer->ClearFront(at);
            return false;
        }
        std::memcpy(m_info, info, kInfoSize);
    }
    return m_infoSettled = true;
}

bool CHengYiStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    constexpr uint32_t kHeader = 22;
    const uint8_t* header = buffer->GetData(position, kHeader);
    if (!header)
        return false;
    const uint8_t kind = header[4];
    const uint32_t length = LoadU32LE(header + 14);
    frame->streamType = QZ_STREAM_HENGYI;
    if (kind != 1 && kind != 2 && kind != 8) {
        MarkRecut(frame);
        return true;
    }
    // A length below 4 leaves no payload.
    if (!PlaceFrame(buffer, position, frame, uint64_t(length) + 18, kHeader, length > 4 ? length - 4 : 0))
        return false;
    if (frame->valid != kParseCheck)
        return true;
    if (kind == 8) {
        frame->frameType = kFrameAudio;
        frame->samplesPerSec = LoadU16LE(m_info + 12);
        frame->channels = 1;
        frame->bitsPerSample = 16;
        return true;
    }
    frame->frameType = kFrameVideo;
    ParseVideo(frame);
    if (const uint16_t rate = LoadU16LE(m_info + 10))
        frame->frameRate = rate;
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
