/*
 * Reads the 28-byte header twice: once to learn the frame's extent, once to describe the frame
 * when it is filled. Video goes through a parser that is kept from frame to frame while the codec
 * stays the same, and Deliver() adds the audio flag just before the sink is called.
 */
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

CCompanyStream::Header CLanXingStream::ReadHeader(ByteView header, uint32_t, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(8); // the sync code, the kind and bytes 5 to 7
    const uint32_t payload = in.U32LE();
    if (!in.Ok())
        return Header::kDamage;
    layout->headerLength = 28;
    layout->payloadLength = payload;
    // A result of 0 stands for a length that cannot be used and turns the frame into damage.
    layout->frameLength = FrameLength(28, layout->payloadLength);
    return layout->frameLength ? Header::kFrame : Header::kDamage;
}

bool CLanXingStream::FillFrame(ByteView whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(4); // the sync code
    const uint8_t kind = in.U8();
    in.Skip(7); // bytes 5 to 11
    const uint32_t sequence = in.U32LE();
    const uint32_t timestamp = in.U32LE();
    in.Skip(4); // bytes 20 to 23
    const uint8_t codec = in.U8();
    in.Skip(1); // byte 25
    const uint8_t rate = in.U8();
    if (!in.Ok())
        return false;
    // A sync code inside the payload ends it there; the frame still occupies its declared length.
    const size_t inner = FindSyncCode(ByteView(frame->body, frame->bodyLength), kSync);
    if (inner != kNotFound) {
        frame->bodyLength = uint32_t(inner);
        frame->recordA1Flag = 1;
    }
    // Whatever is not kind 2 counts as audio and leaves without encode type, sequence or timestamp
    // from the header.
    if (kind != 2) {
        frame->frameType = kFrameAudio;
        return true;
    }
    frame->frameType = kFrameVideo;
    const uint32_t encodeType = EncodeTypeOfCodec(codec);
    // A parser of the previous codec must not see the new payload. An unknown codec gives type 0,
    // which also leaves no parser behind.
    if (encodeType != m_encodeType) {
        m_encodeType = encodeType;
        m_parser.reset();
    }
    if (!m_parser && encodeType)
        m_parser = CreateVideoParser(encodeType);
    frame->encodeType = encodeType;
    frame->frameSeq = sequence;
    frame->timestamp = timestamp;
    // Video of an unknown codec is still handed on, with encode type 0 and no picture fields from
    // a parser.
    if (!m_parser)
        return true;
    frame->subType = uint32_t(m_parser->GetFrameType(frame->body, frame->bodyLength));
    m_parser->Parse(frame->body, frame->bodyLength, frame);
    // The parser's rate comes first, then the header's byte 26, then 25.
    if (frame->frameRate == 0)
        frame->frameRate = rate ? rate : 25;
    return true;
}

void CLanXingStream::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    // Audio carries the flag in any case; FillFrame() sets it on video only when a sync code cut
    // the payload short.
    if (frame->frameType == kFrameAudio)
        frame->recordA1Flag = 1;
    if (m_sink)
        m_sink->OnFrame(frame, ext, 0);
}

} // namespace Korvel::Sievra
