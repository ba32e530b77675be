/*
 * Unwraps units and feeds their payloads to an analyzer for the stream inside. FillFrame picks the
 * inner format from a payload flagged 1 and keeps it for the units that follow; Deliver then sends
 * the payload to the matching analyzer, or the unit itself to the sink when no format is known.
 * Frames from the inner analyzer reach the sink through the constructor's callback.
 */
#include "SsavStream.h"

#include "HikPrivateStream.h"
#include "HikPsStream.h"
#include "common/Bytes.h"

namespace Korvel::Sievra {

CSsavStream::CSsavStream()
    : m_inner([this](FrameInfo* frame) {
          // The sink is looked up when a frame comes out, not when the callback is made, so it may
          // be set after construction.
          if (m_sink)
              m_sink->OnFrame(frame, nullptr, 0);
      })
{
}

int32_t CSsavStream::ProbeMediaHeader(const uint8_t* data, uint32_t length)
{
    if (!data || length < 40)
        return -1;
    if (LoadU32BE(data) != 0x494D4B48)
        return 0;
    const uint16_t kind = LoadU16LE(data + 8);
    return kind == 1 ? int32_t(QZ_STREAM_HIKPRIV) : kind == 2 ? int32_t(QZ_STREAM_HIKPS) : 0;
}

CCompanyStream::Header CSsavStream::ReadHeader(ByteView header, uint32_t, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(21); // sync code, flag and bytes 5 to 20
    const uint32_t payload = in.U32LE();
    if (!in.Ok())
        return Header::kDamage;
    layout->headerLength = kHeaderLength;
    layout->payloadLength = payload;
    layout->frameLength = FrameLength(kHeaderLength, layout->payloadLength);
    return layout->frameLength ? Header::kFrame : Header::kDamage;
}

bool CSsavStream::FillFrame(ByteView whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(4); // the sync code
    const uint8_t flag = in.U8();
    if (!in.Ok())
        return false;
    if (flag == 1) {
        // A payload too short for a media header names no inner format.
        const int32_t probed = ProbeMediaHeader(frame->body, frame->bodyLength);
        // A flagged payload that is not recognised clears the earlier format, so later units go
        // out unopened.
        m_innerType = probed > 0 ? uint32_t(probed) : 0;
    }
    // Units before the first nonzero flag are dropped, as the return value below stays false until
    // then.
    if (flag)
        m_started = true;
    frame->streamType = m_innerType ? m_innerType : 149;
    return m_started;
}

void CSsavStream::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (m_innerType == QZ_STREAM_HIKPS)
        m_inner.Use<CHikPsStream>(m_innerType);
    else if (m_innerType == QZ_STREAM_HIKPRIV)
        m_inner.Use<CHikPrivateStream>(m_innerType);
    else {
        if (m_sink)
            m_sink->OnFrame(frame, nullptr, 0);
        return;
    }
    m_inner.Feed(ByteView(frame->body, frame->bodyLength), &m_copies);
}

uint32_t CSsavStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    const uint32_t result = CCompanyStream::Flush(buffer, sink);
    // The inner flush comes second, because the base flush can still deliver units whose payloads
    // belong to the inner stream.
    if (result == 0)
        m_inner.Flush(&m_copies);
    return result;
}

} // namespace Korvel::Sievra
