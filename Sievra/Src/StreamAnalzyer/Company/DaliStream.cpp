#include "DaliStream.h"

#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Tools/QZTools.h"

#include <cstring>

namespace Korvel::Sievra {

bool CDaliStream::ReadTag(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    constexpr uint32_t kTagSize = 7;
    const uint8_t* tag = buffer->GetData(position, kTagSize);
    if (!tag)
        return false;
    if (std::memcmp(tag, "DALI264", kTagSize) == 0)
        m_layout = kH264Layout;
    else if (std::memcmp(tag, "DALIMP4", kTagSize) == 0)
        m_layout = kMpeg4Layout;
    frame->frameDataLength = kTagSize;
    frame->valid = kInvalidParse; // stepped over, not handed on
    return true;
}

bool CDaliStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    if (buffer->PeekU32BE(position) == kTag)
        return ReadTag(buffer, position, frame);
    const uint8_t* header = buffer->GetData(position, 24);
    if (!header)
        return false;
    frame->streamType = QZ_STREAM_DALI;
    const bool h264 = m_layout == kH264Layout;
    const uint8_t kind = header[h264 ? 14 : 13];
    if (kind > 1) {
        MarkRecut(frame);
        return true;
    }
    const uint32_t length = h264 ? LoadU32BE(header + 20) : LoadU16BE(header + 14);
    const uint32_t seconds = LoadU32BE(header + 16);
    const uint8_t hundredths = header[15];
    if (!PlaceFrame(buffer, position, frame, uint64_t(HeaderSize()) + length, HeaderSize(), length))
        return false;
    if (frame->valid != kParseCheck)
        return true;
    frame->frameType = kFrameVideo;
    // The parser follows the layout when a tag switches it.
    if (m_encodeType != m_layout) {
        m_parser.reset();
        if (h264)
            ChooseParser(std::make_unique<CH264ESParser>(), kEncodeH264);
        else
            ChooseParser(std::make_unique<CMPEG4ESParser>(), kEncodeMpeg4);
    }
    frame->encodeType = m_layout;
    if (h264) {
        frame->timestamp = hundredths * 10u;
        QZ_TIME time{};
        TimeToQzTime(&time, seconds);
        frame->time = time;
    } else {
        frame->subType = uint32_t(m_parser->GetFrameType(frame->body, frame->bodyLength));
    }
    m_parser->Parse(frame->body, frame->bodyLength, frame);
    if (frame->frameRate == 0)
        frame->frameRate = 25;
    frame->deinterlace = 2;
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
