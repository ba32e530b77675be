#include "MdvrxStream.h"

#include "ESParse/H264ESParser.h"

#include <cstring>

namespace Korvel::Sievra {

bool CMdvrxStream::IsSyncCode(uint32_t code)
{
    if (code != kKeyTag && code != kPredictedTag)
        return false;
    m_key = code == kKeyTag;
    return true;
}

bool CMdvrxStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    const uint32_t headerSize = m_key ? 168 : 64;
    const uint8_t* header = buffer->GetData(position, headerSize);
    if (!header)
        return false;
    const bool h264 = std::memcmp(header + 4, "H264", 4) == 0;
    // The payload may hold the tags' bytes only after the header, so the end is searched from there.
    const uint32_t end = FindBoundary(buffer, position, position + headerSize, kBoundary);
    if (end == kNoPosition)
        return false;
    const uint32_t length = end - position;
    frame->streamType = QZ_STREAM_MDVRX;
    if (!PlaceFrame(buffer, position, frame, length, headerSize, length - headerSize))
        return false;
    if (frame->valid != kParseCheck)
        return true;
    frame->frameType = kFrameVideo;
    frame->subType = m_key ? kSubKey : kSubPredicted;
    if (h264)
        ChooseParser(std::make_unique<CH264ESParser>(), kEncodeH264);
    ParseVideo(frame);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
