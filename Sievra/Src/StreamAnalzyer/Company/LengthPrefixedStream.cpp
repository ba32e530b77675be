/*
 * Supplies the steps that length-prefixed formats share. A format's header reader calls Declare()
 * to check and lay out a frame, and its fill step calls ParseVideo(), which settles on one parser
 * and keeps it for the frames that follow. Deliver() numbers the frame last.
 */
#include "LengthPrefixedStream.h"

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/MPEG4ESParser.h"

#include <algorithm>

namespace Korvel::Sievra {

// Lengths come in as 64 bits so that a header size plus a 32-bit length cannot wrap before the
// check. With a whole length of 1000, an offset of 28 and a stated payload of 5000, the payload
// becomes 972.
CCompanyStream::Header CLengthPrefixedStream::Declare(FrameLayout* layout, uint64_t wholeLength, uint32_t payloadOffset,
                                                      uint64_t payloadLength)
{
    if (wholeLength > kMaxCompanyFrame || wholeLength < std::max(payloadOffset, 4u))
        return Header::kDamage;
    layout->frameLength = uint32_t(wholeLength);
    layout->headerLength = payloadOffset;
    layout->payloadLength = uint32_t(std::min<uint64_t>(payloadLength, wholeLength - payloadOffset));
    return Header::kFrame;
}

// The first parser stays and later ones are discarded, so a codec named by the header must be
// chosen before ParseVideo() probes.
void CLengthPrefixedStream::ChooseParser(std::unique_ptr<CESParser> parser, uint32_t encodeType)
{
    if (m_parser || !parser)
        return;
    m_parser = std::move(parser);
    m_encodeType = encodeType;
}

void CLengthPrefixedStream::ParseVideo(FrameInfo* frame, bool acceptH265)
{
    // The probe runs again on each payload until one is recognised; H.265 that the caller does not
    // accept leaves the choice open.
    if (!m_parser && frame->body && frame->bodyLength) {
        switch (CESParser::ProbeVideoCodec(frame->body, frame->bodyLength)) {
        case kProbedMpeg4: ChooseParser(std::make_unique<CMPEG4ESParser>(), kEncodeMpeg4); break;
        case kProbedH264: ChooseParser(std::make_unique<CH264ESParser>(), kEncodeH264); break;
        case kProbedH265:
            if (acceptH265)
                ChooseParser(std::make_unique<CH265ESParser>(), kEncodeH265);
            break;
        default: break;
        }
    }
    frame->encodeType = m_encodeType;
    if (m_parser) {
        m_parser->Parse(frame->body, frame->bodyLength, frame);
        if (frame->frameRate == 0)
            frame->frameRate = 25;
    }
    frame->deinterlace = 2;
}

void CLengthPrefixedStream::FillFromKeyFrame(FrameInfo* frame)
{
    if (frame->frameType == kFrameVideo && frame->subType == kSubKey) {
        // The whole structure is copied, but only its picture fields are read later, not its data
        // pointers.
        m_lastKeyFrame = *frame;
        return;
    }
    const FrameInfo& key = m_lastKeyFrame;
    frame->encodeType = key.encodeType;
    frame->deinterlace = key.deinterlace;
    frame->width = key.width;
    frame->height = key.height;
    frame->frameRate = key.frameRate;
}

void CLengthPrefixedStream::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    // Types outside the numbering mask keep the sequence number that the format filled in.
    if (frame->frameType == kFrameVideo && (m_numbering & kNumberVideo))
        frame->frameSeq = GetNextVideoSeq();
    else if (frame->frameType == kFrameAudio && (m_numbering & kNumberAudio))
        frame->frameSeq = GetNextAudioSeq();
    if (m_sink)
        m_sink->OnFrame(frame, ext, m_plainCallback ? 0 : m_callbackValue);
}

} // namespace Korvel::Sievra
