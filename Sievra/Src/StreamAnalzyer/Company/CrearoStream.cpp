/*
 * Cuts units out of the input and feeds their payloads to an inner H.264 analyzer, so the sink
 * gets pictures and not units. The base cut loop calls ReadHeader(), which takes the declared
 * length only if a trailer confirms it and otherwise has FindUnitEnd() search for the end.
 * FillFrame() then feeds the payload on, and the inner analyzer's frames come back through the
 * callback set in the constructor.
 */
#include "CrearoStream.h"

#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "common/Bytes.h"

namespace Korvel::Sievra {

CCrearoStream::CCrearoStream()
    : m_inner([this](FrameInfo* frame) {
          frame->streamType = 154;
          if (m_sink)
              m_sink->OnFrame(frame, nullptr, 0);
      })
{
}

CCompanyStream::Header CCrearoStream::ReadHeader(ByteView header, uint32_t available, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(4); // the sync code
    const uint32_t declared = in.U32BE();
    if (!in.Ok())
        return Header::kDamage;
    layout->headerLength = kHeaderLength;
    if (declared >= kMinUnit && declared <= kMaxCompanyFrame) {
        if (available < declared)
            return Header::kNeedMore;
        // The declared length counts header, payload and trailer: 117 puts the trailer at 113 and
        // leaves 100 bytes of payload.
        if (m_buffer->PeekU32BE(m_frameStart + declared - 4) == kTrailer) {
            layout->frameLength = declared;
            layout->payloadLength = declared - kMinUnit;
            return Header::kFrame;
        }
    }
    // The length is wrong.
    return FindUnitEnd(layout);
}

CCompanyStream::Header CCrearoStream::FindUnitEnd(FrameLayout* layout)
{
    // The unit ends at the next trailer, or before the next unit.
    static constexpr SyncCode kEnds[] = {{kTrailer}, {kSync}};
    // Searched once however the unit arrives.
    const uint32_t end = FindBoundary(m_buffer, m_frameStart, m_frameStart + 4, kEnds);
    if (end == kNoPosition)
        return Header::kNeedMore;
    if (end >= m_buffer->GetSize())
        return Header::kDamage; // the input ended first
    const uint32_t length = end - m_frameStart;
    // A trailer belongs to the unit, a sync code does not: found at 113, the first gives a
    // 117-byte unit, the second a 113-byte one, both with 100 bytes of payload.
    if (m_buffer->PeekU32BE(end) == kTrailer) {
        if (length + 4 < kMinUnit)
            return Header::kDamage;
        layout->frameLength = length + 4;
        layout->payloadLength = length + 4 - kMinUnit;
    } else {
        if (length < kHeaderLength)
            return Header::kDamage;
        layout->frameLength = length;
        layout->payloadLength = length - kHeaderLength;
    }
    return Header::kFrame;
}

bool CCrearoStream::FillFrame(ByteView, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    m_inner.Use<CRawH264Stream>(QZ_STREAM_H264);
    m_inner.Feed(ByteView(frame->body, layout.payloadLength), &m_copies);
    // False keeps the unit itself from the sink.
    return false;
}

uint32_t CCrearoStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    const uint32_t result = CCompanyStream::Flush(buffer, sink);
    // The base goes first, as its last units still feed the inner analyzer.
    if (result == 0)
        m_inner.Flush(&m_copies);
    return result;
}

} // namespace Korvel::Sievra
