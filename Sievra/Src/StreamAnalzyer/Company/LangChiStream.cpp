#include "LangChiStream.h"

#include "ESParse/H264ESParser.h"

#include <cstring>

namespace Korvel::Sievra {

bool CLangChiStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    constexpr uint32_t kHeader = 28;
    constexpr uint32_t kExtension = 60;
    const uint8_t* header = buffer->GetData(position, kHeader + kExtension);
    if (!header && !m_flushing)
        return false;
    if (!header && !(header = buffer->GetData(position, kHeader)))
        return false;
    const bool extended =
        buffer->GetSize() - position >= kHeader + kExtension && std::memcmp(header + kHeader, "LAUNCHDIGITAL", 13) == 0;
    const uint32_t timestamp = LoadU32LE(header + 4);
    const bool audio = LoadU32LE(header + 12) == 16;
    const uint32_t length = LoadU32LE(header + (audio ? 24 : 20));
    const uint32_t headerSize = kHeader + (extended && !audio ? kExtension : 0);
    const bool h264 = extended && std::memcmp(header + 48, "H264", 4) == 0;
    const int32_t width = int16_t(LoadU16LE(header + 56));
    const int32_t height = int16_t(LoadU16LE(header + 58));
    frame->streamType = QZ_STREAM_LANGCHI;
    if (!PlaceFrame(buffer, position, frame, uint64_t(headerSize) + length, headerSize, length))
        return false;
    if (frame->valid != kParseCheck)
        return true;
    frame->timestamp = timestamp;
    if (audio) {
        frame->frameType = kFrameAudio;
        return true;
    }
    frame->frameType = kFrameVideo;
    if (h264)
        ChooseParser(std::make_unique<CH264ESParser>(), kEncodeH264);
    ParseVideo(frame);
    if (extended) {
        // Only the extension names the size; without it the parser's stands.
        frame->width = uint32_t(width);
        frame->height = uint32_t(height);
    }
    FillFrameInfo(frame);
    return true;
}

} // namespace Korvel::Sievra
