/*
 * Measures a frame by searching for the code that follows it, as no length is read from the
 * header, and then has the payload parsed as video.
 */
#include "ZwsjStream.h"

namespace Korvel::Sievra {

CCompanyStream::Header CZwsjStream::ReadHeader(ByteView, uint32_t, FrameLayout* layout)
{
    constexpr uint32_t kHeader = 8;
    static constexpr SyncCode kEndOrSkip[] = {kSync[0], {0x534B4950}}; // "SKIP"
    // The search starts behind the header so that the frame's own code is not found: with the next
    // code 108 bytes on, the payload is 100 bytes.
    const uint32_t end = FindBoundary(m_buffer, m_frameStart, m_frameStart + kHeader, kEndOrSkip);
    if (end == kNoPosition)
        return Header::kNeedMore;
    if (end < m_buffer->GetSize() && m_buffer->PeekU32BE(end) == kEndOrSkip[1].value)
        return Header::kRecut;
    const uint32_t length = end - m_frameStart;
    return Declare(layout, length, kHeader, length - kHeader);
}

bool CZwsjStream::FillFrame(ByteView, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    frame->streamType = QZ_STREAM_ZWSJ;
    frame->frameType = kFrameVideo;
    ParseVideo(frame);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
