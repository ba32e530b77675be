/*
 * Reads frames whose header layout depends on the last known tag. ReadHeader() stores that layout
 * in m_layout, and LayoutHeader(), RecutPayloadLength() and FillFrame() go by it, so a frame must
 * be filled before a later tag is read. FillFrame() swaps the parser when the layout has changed
 * and has it parse the payload.
 */
#include "DaliStream.h"

#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Tools/QZTools.h"

#include <string_view>

namespace Korvel::Sievra {

uint32_t CDaliStream::HeaderSize() const
{
    // Either layout's fields are read from 24 bytes.
    return m_buffer->PeekU32BE(m_frameStart) == kTag ? kTagSize : 24;
}

CCompanyStream::Header CDaliStream::ReadHeader(ByteView header, uint32_t, FrameLayout* layout)
{
    ByteReader in(header);
    if (in.U32BE() == kTag) {
        // A tag sets the layout and is stepped over, not handed on.
        in.Seek(0);
        const std::string_view tag = AsText(in.Take(kTagSize));
        if (!in.Ok())
            return Header::kDamage;
        // An unknown tag leaves the layout as it was.
        if (tag == "DALI264")
            m_layout = kH264Layout;
        else if (tag == "DALIMP4")
            m_layout = kMpeg4Layout;
        layout->frameLength = kTagSize;
        return Header::kSkip;
    }
    const bool h264 = m_layout == kH264Layout;
    uint8_t kind = 0;
    uint32_t length = 0;
    if (h264) {
        in.Skip(10); // bytes 4 to 13
        kind = in.U8();
        in.Skip(5); // hundredths of a second, date and time
        length = in.U32BE();
    } else {
        in.Skip(9); // bytes 4 to 12
        kind = in.U8();
        length = in.U16BE();
    }
    if (!in.Ok())
        return Header::kDamage;
    // The layout is left unfilled, so the block runs to the next frame sync; a tag does not end
    // it, as BoundaryCodes() leaves tags out.
    if (kind > 1)
        return Header::kRecut;
    // The sum is taken in 64 bits: 24 + 0xFFFFFFFF would wrap to 23 in 32.
    return Declare(layout, uint64_t(LayoutHeader()) + length, LayoutHeader(), length);
}

bool CDaliStream::FillFrame(ByteView whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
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
    // The layout values are the encode types themselves, so no mapping is needed.
    frame->encodeType = m_layout;
    if (h264) {
        ByteReader in(whole);
        in.Skip(15); // sync code to kind
        const uint8_t hundredths = in.U8();
        const uint32_t seconds = in.U32BE();
        if (!in.Ok())
            return false;
        // Only the part below a second, in milliseconds: 37 gives 370. The whole seconds go to
        // frame->time.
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
