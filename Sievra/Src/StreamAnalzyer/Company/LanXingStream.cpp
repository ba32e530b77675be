#include "LanXingStream.h"

#include "StreamAnalzyer/MPEG-2/EsParserFactory.h"
#include "common/Bytes.h"
#include "common/Scan.h"

namespace Korvel::Sievra {

namespace {

uint32_t EncodeTypeOfCodec(uint8_t codec)
{
    switch (codec) {
    case 1: return kEncodeMpeg4;
    case 2: return kEncodeMjpeg;
    case 4: return kEncodeH264B;
    case 5: return kEncodeH265;
    default: return 0;
    }
}

} // namespace

CCompanyStream::Header CLanXingStream::ReadHeader(const uint8_t* header, uint32_t, FrameLayout* layout)
{
    layout->headerLength = 28;
    layout->payloadLength = LoadU32LE(header + 8);
    layout->frameLength = FrameLength(28, layout->payloadLength);
    return layout->frameLength ? Header::kFrame : Header::kDamage;
}

bool CLanXingStream::FillFrame(const uint8_t* whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    // A sync code inside the payload ends it there; the frame still occupies its declared length.
    const size_t inner = FindSyncCode(ByteView(frame->body, frame->bodyLength), kSync);
    if (inner != kNotFound) {
        frame->bodyLength = uint32_t(inner);
        frame->recordA1Flag = 1;
    }
    if (whole[4] != 2) {
        frame->frameType = kFrameAudio;
        return true;
    }
    frame->frameType = kFrameVideo;
    const uint32_t encodeType = EncodeTypeOfCodec(whole[24]);
    if (encodeType != m_encodeType) {
        m_encodeType = encodeType;
        m_parser.reset();
    }
    if (!m_parser && encodeType)
        m_parser = CreateVideoParser(encodeType);
    frame->encodeType = encodeType;
    frame->frameSeq = LoadU32LE(whole + 12);
    frame->timestamp = LoadU32LE(whole + 16);
    if (!m_parser)
        return true;
    frame->subType = uint32_t(m_parser->GetFrameType(frame->body, frame->bodyLength));
    m_parser->Parse(frame->body, frame->bodyLength, frame);
    if (frame->frameRate == 0)
        frame->frameRate = whole[26] ? whole[26] : 25;
    (void)layout;
    return true;
}

void CLanXingStream::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (frame->frameType == kFrameAudio)
        frame->recordA1Flag = 1;
    if (m_sink)
        m_sink->OnFrame(frame, ext, 0);
}

} // namespace Korvel::Sievra
