/*
 * Runs joined payloads through an inner analyzer and gives the receiver frames whose bytes lie in
 * the caller's copy list. Feed() and Flush() set that list before they call the analyzer with this
 * object as its sink, since OnFrame() drops a frame that comes while no list is set.
 */
#include "InnerStream.h"

namespace Korvel::Sievra {

void CInnerStream::Feed(ByteView payload, CDataCopyList* copies)
{
    if (!m_analyzer)
        return;
    static constexpr uint8_t kNothing = 0;
    // An empty view may hold a null pointer, so the input gets a valid address with length 0.
    m_input.InputData(payload.empty() ? &kNothing : payload.data(), uint32_t(payload.size()));
    m_copies = copies;
    m_analyzer->ParseData(&m_input, this);
}

void CInnerStream::Flush(CDataCopyList* copies)
{
    if (!m_analyzer)
        return;
    m_copies = copies;
    m_analyzer->Flush(&m_input, this);
}

int32_t CInnerStream::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t)
{
    if (!frame || !m_copies)
        return 0;
    const uint8_t* whole = frame->frameData;
    const uint8_t* body = frame->body;
    const bool bodyInside =
        whole && body && body >= whole && body + frame->bodyLength <= whole + frame->frameDataLength;
    if (whole) {
        const uint8_t* copy = m_copies->Copy(ByteView(whole, frame->frameDataLength));
        // Null is a failure only when there were bytes to copy.
        if (!copy && frame->frameDataLength)
            return 0;
        frame->frameData = copy;
        // A body 40 bytes into the frame stays 40 bytes into the copy.
        if (bodyInside)
            frame->body = copy ? copy + (body - whole) : nullptr;
    }
    // A payload held apart from the whole frame, or a frame with no whole frame, is copied on its own.
    if (body && !bodyInside) {
        frame->body = m_copies->Copy(ByteView(body, frame->bodyLength));
        if (!frame->body && frame->bodyLength)
            return 0;
    }
    m_receiver(frame);
    return 0;
}

} // namespace Korvel::Sievra
