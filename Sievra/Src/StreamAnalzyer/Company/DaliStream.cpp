#include "DaliStream.h"

#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Tools/QZTools.h"

#include <cstring>

namespace Korvel::Sievra {

uint32_t CDaliStream::HeaderSize() const
{
    // Either layout's fields are read from 24 bytes.
    return m_buffer->PeekU32BE(m_frameStart) == kTag ? kTagSize : 24;
}

CCompanyStream::Header CDaliStream::ReadHeader(const uint8_t* header, uint32_t, FrameLayout* layout)
{
    if (LoadU32BE(header) == kTag) {
        // A tag sets the layout and is stepped over, not handed on.
        if (std::memcmp(header, "DALI264", kTagSize) == 0)
            m_layout = kH264Layout;
        else if (std::memcmp(header, "DALIMP4", kTagSize) == 0)
            m_layout = kMpeg4Layout;
        layout->frameLength = kTagSize;
        return Header::kSkip;
    }
    const bool h264 = m_layout == kH264Layout;
    if (header[h264 ? 14 : 13] > 1)
        return Header::kRecut;
    const uint32_t length = h264 ? LoadU32BE(header + 20) : LoadU16BE(header + 14);
    return Declare(layout, uint64_t(LayoutHeader()) + length, LayoutHeader(), length);
}

bool CDaliStream::FillFrame(const uint8_t* whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    frame->streamType = QZ_STREAM_DALI;
    frame->frameType = kFrameVideo;
    const bool h264 = m_layout == kH264Layout;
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
        frame->timestamp = whole[15] * 10u;
        QZ_TIME time{};
        TimeToQzTime(&time, LoadU32BE(whole + 16));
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
