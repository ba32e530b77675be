#include "PsChnStream.h"

#include "EsParserFactory.h"
#include "common/ByteReader.h"
#include "common/Scan.h"

#include <cstring>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kFrameReserve = 16384;
/// How far back from a packet's end a unit may begin and still want the next packet's bytes to be judged.
constexpr uint32_t kCutUnitWindow = 16;

bool IsSvac(uint32_t encodeType)
{
    return encodeType == kEncodeSvac || encodeType == kEncodeSvacB;
}

/// A start code and an SVAC unit that begins a picture or its parameters.
bool SvacStartsFrame(const uint8_t* data, uint32_t length)
{
    if (length < 5)
        return false;
    ByteReader in(ByteView(data, length));
    const uint32_t prefix = in.U24BE();
    if (prefix != 1 && (prefix != 0 || in.U8() != 1))
        return false; // neither 00 00 01 nor 00 00 00 01
    const uint32_t type = (in.U8() >> 2) & 15;
    return in.Ok() && ((type >= 1 && type <= 5) || (type >= 7 && type <= 9));
}

/// Does the unit (from its start code on) carry picture data, rather than headers in front of a picture?
bool IsPictureUnit(uint32_t encodeType, const uint8_t* unit, uint32_t length)
{
    ByteReader in(ByteView(unit, length));
    in.Skip(2);
    if (in.U8() == 0)
        in.Skip(1); // the 01 of a four-byte start code
    const uint8_t header = in.U8();
    if (!in.Ok())
        return false;
    switch (encodeType) {
    case kEncodeH264B: return (header & 0x1F) >= 1 && (header & 0x1F) <= 5;
    case kEncodeH265: return ((header >> 1) & 0x3F) < 32;
    case kEncodeMpeg2: return header >= 0x01 && header <= 0xAF;
    case kEncodeMpeg4: return header == 0xB6;
    default: return false;
    }
}

} // namespace

CPsChnStream::CPsChnStream()
{
    m_buffer.Reserve(kFrameReserve);
}

CPsChnStream::~CPsChnStream() = default;

void CPsChnStream::CreateESParser()
{
    m_parser = CreateVideoParser(m_encodeType);
    if (!m_parser && m_infoCallback) {
        const uint8_t low = uint8_t(m_encodeType);
        m_infoCallback(1, &low, 1, m_infoUser);
    }
}

uint32_t CPsChnStream::CheckEncodeType(uint32_t encodeType)
{
    if (encodeType != m_encodeType) {
        m_pendingEncodeType = encodeType;
        m_changePending = true;
    }
    return m_parser ? m_parser->GetEncodeType() : 0;
}

void CPsChnStream::ApplyPendingChange()
{
    if (!m_changePending)
        return;
    m_encodeType = m_pendingEncodeType;
    m_parser.reset();
    CreateESParser();
    m_changePending = false;
}

bool CPsChnStream::FramesAtStartCodes() const
{
    switch (m_encodeType) {
    case kEncodeMpeg4:
    case kEncodeH264B:
    case kEncodeMpeg2:
    case kEncodeSvac:
    case kEncodeH265:
    case kEncodeSvacB: return true;
    default: return false;
    }
}

uint32_t CPsChnStream::NextUnit(const uint8_t* data, uint32_t length, uint32_t from)
{
    const size_t at = FindStartCode(ByteView(data, length), from);
    return at == kNotFound ? length : uint32_t(at);
}

bool CPsChnStream::HoldsPicture(const uint8_t* unit, uint32_t length)
{
    switch (m_encodeType) {
    case kEncodeH264B:
    case kEncodeH265:
    case kEncodeMpeg2:
    case kEncodeMpeg4: return IsPictureUnit(m_encodeType, unit, length);
    default: return IsFrameStart(unit, length);
    }
}

bool CPsChnStream::IsFrameStart(const uint8_t* data, uint32_t length)
{
    if (!m_parser || length == 0)
        return false;
    switch (m_parser->GetEncodeType()) {
    case kEncodeMpeg4:
    case kEncodeMjpeg:
    case kEncodeH264B:
    case kEncodeMpeg2:
    case kEncodeSvac:
    case kEncodeH265:
    case 13: return m_parser->IsFrameStart(data, length);
    default: return false;
    }
}

bool CPsChnStream::IsNewFrame(const uint8_t* data, uint32_t length)
{
    if (!m_parser)
        return false;
    const uint32_t type = m_parser->GetEncodeType();
    if (IsSvac(type))
        return SvacStartsFrame(data, length);
    switch (type) {
    case kEncodeMpeg4:
    case kEncodeMjpeg:
    case kEncodeH264B:
    case kEncodeMpeg2:
    case kEncodeH265: return m_parser->IsNewFrame(data, length);
    default: return false;
    }
}

bool CPsChnStream::Append(const PESPayloadInfo* payload)
{
    return Append(payload->payload, payload->length);
}

bool CPsChnStream::Append(const uint8_t* data, uint32_t length)
{
    if (m_buffer.Append(data, length, kMaxPsFrameBytes))
        return true;
    // A frame that never ends is dropped rather than kept growing.
    m_buffer.Clear();
    m_started = m_frameTypeKnown = m_hasPicture = false;
    m_damaged = true;
    return false;
}

void CPsChnStream::Hand(FrameInfo* frame)
{
    frame->frameType = kFrameVideo;
    frame->streamType = kStreamFromPsChannel;
    frame->body = frame->frameData = m_buffer.Data();
    frame->bodyLength = frame->frameDataLength = m_buffer.Size();
    if (m_damaged) {
        frame->valid = kFrameDamagedPes;
        m_damaged = false;
    }
    if (!m_sink)
        return;
    if (m_copies)
        frame->body = frame->frameData = m_copies->Adopt(m_buffer);
    m_sink->OnFrame(frame, nullptr, 0);
}

void CPsChnStream::FinishFrame()
{
    FrameInfo frame{};
    frame.subType = kSubUndetermined;
    if (m_parser->Parse(m_buffer.Data(), m_buffer.Size(), &frame) == 0)
        frame.subType = uint32_t(m_parser->GetFrameType(m_buffer.Data(), m_buffer.Size()));
    if (frame.encodeType != kEncodeSvacB)
        frame.encodeType = m_encodeType;
    frame.deinterlace = 2;
    m_handedPts = m_framePts;
    if (m_parser->IsSvcExtension())
        m_buffer.Clear(); // such frames are not handed on
    else
        Hand(&frame);
    m_buffer.Clear();
    m_hasPicture = false;
    m_framePts = -1;
}

void CPsChnStream::SplitStartCode(const uint8_t* data, uint32_t length)
{
    // A unit whose start is cut by the packet boundary could not be judged in the last packet: its start code
    // (00 00 | 01, 00 | 00 01) or the header behind it (00 00 01 | header, or a few header bytes | the rest) lies
    // partly in this one.
    const uint32_t size = m_buffer.Size();
    const uint8_t* buffered = m_buffer.Data();
    const auto at = [&](uint32_t i) { return i < size ? buffered[i] : (i - size < length ? data[i - size] : 0xFF); };
    uint32_t start = size;
    for (uint32_t q = size > kCutUnitWindow ? size - kCutUnitWindow : 0; q < size; ++q)
        if (at(q) == 0 && at(q + 1) == 0 && at(q + 2) == 1)
            start = q; // the last one that begins in the buffer
    if (start == size)
        return;
    uint32_t tail = size - start;
    if (start > 0 && buffered[start - 1] == 0 && FourByteStartCodes())
        ++tail;
    // A unit at the head of the buffer was judged when it was taken (or is the whole frame so far).
    if (tail >= size)
        return;
    // Enough of the unit for its header.
    uint8_t unit[128];
    std::memcpy(unit, buffered + size - tail, tail);
    const uint32_t inBuffer = size - start;
    const uint32_t skip = inBuffer >= 3 ? 0 : 3 - inBuffer; // the rest of a cut start code
    const uint32_t head = std::min<uint32_t>(std::min(NextUnit(data, length, skip), length), sizeof unit - tail);
    std::memcpy(unit + tail, data, head);
    if (IsNewFrame(unit, tail + head) && m_hasPicture) {
        m_buffer.Truncate(size - tail);
        FinishFrame();
        m_framePts = -1;
        m_buffer.Append(unit, tail, kMaxPsFrameBytes);
    }
    if (!m_hasPicture && HoldsPicture(unit, tail + head))
        m_hasPicture = true;
}

int32_t CPsChnStream::InputData(const PESPayloadInfo* payload, int64_t pts)
{
    int32_t result = 0;
    if (!m_parser && m_encodeType >= 1 && m_encodeType < kFirstPrivateEncodeType) {
        CreateESParser();
        if (!m_parser)
            return kBufferNoData;
    }
    if (m_parser && m_encodeType < kFirstPrivateEncodeType) {
        if (!payload || !payload->payload)
            return kBufferNoData;
        if (m_changePending && !m_buffer.Empty())
            FinishFrame();
        // A frame may begin anywhere in a payload: each unit that begins one ends the frame before it, once that
        // frame holds a picture. The time stamp belongs to the first frame that begins in the packet.
        const uint8_t* data = payload->payload;
        uint32_t length = payload->length;
        if (m_resumed && !FramesAtStartCodes()) {
            m_resumed = false;
        } else if (m_resumed && m_buffer.Empty()) {
            // After a seek the first frame is the one whose start code comes first, without the tail of the
            // picture before it.
            uint32_t first = NextUnit(data, length, 0);
            if (first > 0 && first < length && data[first - 1] == 0 && FourByteStartCodes())
                --first;
            data += first;
            length -= first;
            m_resumed = length == 0;
        }
        bool ptsTaken = false;
        if (m_buffer.Empty()) {
            m_framePts = pts;
            ptsTaken = true;
        }
        SplitStartCode(data, length);
        uint32_t appended = 0;
        for (uint32_t at = NextUnit(data, length, 0); at < length;) {
            const uint32_t next = NextUnit(data, length, at + 3);
            const uint32_t unitStart = at > appended && data[at - 1] == 0 && FourByteStartCodes() ? at - 1 : at;
            const uint8_t* unit = data + unitStart;
            const uint32_t unitLength = next - unitStart;
            const bool fresh = IsNewFrame(unit, unitLength);
            if (fresh && m_hasPicture) {
                if (!Append(data + appended, unitStart - appended))
                    result = kBufferNoData;
                appended = unitStart;
                FinishFrame();
                m_framePts = ptsTaken ? -1 : pts;
                ptsTaken = true;
            }
            if (fresh && !m_hasPicture) {
                // The parameter sets in front of a picture: the parser needs them to read its slices.
                FrameInfo scratch{};
                m_parser->Parse(unit, unitLength, &scratch);
            }
            if (!m_hasPicture && HoldsPicture(unit, unitLength))
                m_hasPicture = true;
            at = next;
        }
        if (!Append(data + appended, length - appended))
            result = kBufferNoData;
    } else if (m_encodeType >= kFirstPrivateEncodeType && payload && payload->payload &&
               (payload->boundaryMark & 0x80)) {
        if (!(payload->boundaryMark & 2)) {
            m_buffer.Clear();
            m_started = false;
            m_frame = FrameInfo{};
            m_framePts = pts; // the frame's stamp is that of its first piece
        }
        if (!Append(payload))
            result = kBufferNoData;
        if (!(payload->boundaryMark & 1) && !m_buffer.Empty()) {
            FrameInfo frame{};
            frame.encodeType = m_encodeType;
            if (m_parser && m_parser->Parse(m_buffer.Data(), m_buffer.Size(), &frame) == 0)
                frame.subType = uint32_t(m_parser->GetFrameType(m_buffer.Data(), m_buffer.Size()));
            m_handedPts = m_framePts;
            m_framePts = -1;
            Hand(&frame);
            m_buffer.Clear();
        }
    }
    if (payload && payload->damaged)
        m_damaged = true;
    ApplyPendingChange();
    return result;
}

int32_t CPsChnStream::Flush()
{
    if (m_buffer.Empty())
        return 0;
    FrameInfo frame{};
    frame.deinterlace = 2;
    m_handedPts = m_framePts;
    m_framePts = -1;
    m_hasPicture = false;
    if (m_parser) {
        frame.encodeType = m_parser->GetEncodeType();
        m_parser->Parse(m_buffer.Data(), m_buffer.Size(), &frame);
        if (frame.frameRate == 0)
            frame.frameRate = 25;
        frame.subType = uint32_t(m_parser->GetFrameType(m_buffer.Data(), m_buffer.Size()));
    }
    Hand(&frame);
    m_buffer.Clear();
    return 0;
}

void CPsChnStream::Reset()
{
    m_buffer.Clear();
    m_hasPicture = false;
    m_framePts = -1;
    m_started = false;
    m_frameTypeKnown = false;
    m_resumed = true;
}

} // namespace Korvel::Sievra
