#include "LengthPrefixedStream.h"

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/MPEG4ESParser.h"

#include <algorithm>

namespace Korvel::Sievra {

uint32_t CLengthPrefixedStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    static constexpr uint8_t kNothing = 0;
    buffer->InputData(&kNothing, 0);
    m_flushing = true;
    const uint32_t result = ParseData(buffer, sink);
    m_flushing = false;
    buffer->Clear();
    return result;
}

bool CLengthPrefixedStream::PlaceFrame(CLogicData* buffer, uint32_t start, FrameInfo* frame, uint64_t wholeLength,
                                       uint32_t payloadOffset, uint64_t payloadLength)
{
    if (wholeLength > kMaxCompanyFrame || wholeLength < 4) {
        MarkDamaged(frame);
        return true;
    }
    const uint8_t* whole = buffer->GetData(start, uint32_t(wholeLength));
    if (!whole)
        return false;
    frame->frameData = whole;
    frame->frameDataLength = uint32_t(wholeLength);
    const uint32_t offset = uint32_t(std::min<uint64_t>(payloadOffset, wholeLength));
    frame->body = whole + offset;
    frame->bodyLength = uint32_t(std::min<uint64_t>(payloadLength, wholeLength - offset));
    return true;
}

void CLengthPrefixedStream::MarkDamaged(FrameInfo* frame)
{
    *frame = FrameInfo{};
    frame->frameDataLength = 4;
    frame->valid = kInvalidParse;
}

void CLengthPrefixedStream::MarkRecut(FrameInfo* frame)
{
    frame->body = nullptr;
    frame->frameData = nullptr;
    frame->bodyLength = 0;
    frame->frameDataLength = 4;
    frame->valid = kParseSearch;
}

void CLengthPrefixedStream::ChooseParser(std::unique_ptr<CESParser> parser, uint32_t encodeType)
{
    if (m_parser || !parser)
        return;
    m_parser = std::move(parser);
    m_encodeType = encodeType;
}

void CLengthPrefixedStream::ParseVideo(FrameInfo* frame, bool acceptH265)
{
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

void CLengthPrefixedStream::CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    const uint64_t next = uint64_t(position) + frame->frameDataLength;
    if (next + 4 > buffer->GetSize() || IsFrameBoundary(buffer->PeekU32BE(uint32_t(next))))
        return;
    MarkRecut(frame);
}

bool CLengthPrefixedStream::FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    if (CStreamParseBase::FindFrameEnd(buffer, position, frame))
        return true;
    if (!m_flushing)
        return false;
    CalcFrameLen(position, 0, buffer->GetSize() + 3, frame);
    return true;
}

uint32_t CLengthPrefixedStream::CalcFrameLen(uint32_t start, uint32_t boundaryCode, uint32_t end, FrameInfo* frame)
{
    const uint32_t length = CStreamParseBase::CalcFrameLen(start, boundaryCode, end, frame);
    frame->bodyLength = RecutPayloadLength(length);
    return length;
}

void CLengthPrefixedStream::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (frame->frameType == kFrameVideo && (m_numbering & kNumberVideo))
        frame->frameSeq = GetNextVideoSeq();
    else if (frame->frameType == kFrameAudio && (m_numbering & kNumberAudio))
        frame->frameSeq = GetNextAudioSeq();
    if (m_sink)
        m_sink->OnFrame(frame, ext, m_plainCallback ? 0 : m_callbackValue);
}

uint32_t CLengthPrefixedStream::FindBoundary(CLogicData* buffer, uint32_t start, uint32_t from,
                                             std::span<const SyncCode> codes)
{
    const uint32_t size = buffer->GetSize();
    const uint64_t base = buffer->GetBasePos();
    if (m_searchFrame == base + start && m_searchedTo > base + from)
        from = uint32_t(std::min<uint64_t>(m_searchedTo - base, size));
    const uint32_t at = buffer->FindCode(codes, from);
    if (at != kNoPosition) {
        m_searchFrame = UINT64_MAX;
        return at;
    }
    if (m_flushing)
        return size;
    m_searchFrame = base + start;
    m_searchedTo = base + std::max<int64_t>(from, int64_t(size) - 3);
    return kNoPosition;
}

} // namespace Korvel::Sievra
