#include "CompanyStream.h"

#include <algorithm>

namespace Korvel::Sievra {

uint32_t KeepFrom(CLogicData* buffer, int64_t position)
{
    return uint32_t(buffer->ClearFront(std::max<int64_t>(position, 0)));
}

uint32_t CCompanyStream::NextSync(CLogicData* buffer, uint32_t from, bool* unknown)
{
    *unknown = false;
    const std::span<const SyncCode> codes = SyncCodes();
    for (uint32_t at = buffer->FindCode(codes, from); at != kNoPosition; at = buffer->FindCode(codes, at + 1)) {
        const Start start = IsFrameStart(buffer, at);
        if (start == Start::kYes)
            return at;
        if (start == Start::kUnknown && !m_flushing) {
            *unknown = true;
            return at;
        }
    }
    return kNoPosition;
}

uint32_t CCompanyStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    BeginParse();
    return Cut(buffer);
}

uint32_t CCompanyStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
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

uint32_t CCompanyStream::Cut(CLogicData* buffer)
{
    const uint32_t size = buffer->GetSize();
    const uint64_t base = buffer->GetBasePos();
    const uint32_t headerSize = std::max(HeaderSize(), 4u);
    uint32_t from = 0;
    for (;;) {
        bool unknown = false;
        const uint32_t start = NextSync(buffer, from, &unknown);
        if (start == kNoPosition)
            break;
        if (unknown || !Fits(start, headerSize, size)) {
            EndParse();
            return m_flushing ? 0 : KeepFrom(buffer, start);
        }
        FrameLayout layout;
        m_buffer = buffer;
        m_frameStart = start;
        const Header header = ReadHeader(buffer->GetData(start, headerSize), size - start, &layout);
        if (header == Header::kNeedMore) {
            EndParse();
            return m_flushing ? 0 : KeepFrom(buffer, start);
        }
        if (header == Header::kDamage || layout.headerLength > kMaxCompanyFrame ||
            (layout.frameLength != FrameLayout::kUntilNextSync &&
             (layout.frameLength < layout.headerLength || layout.frameLength > kMaxCompanyFrame ||
              layout.payloadLength > layout.frameLength - layout.headerLength))) {
            from = start + 1;
            continue;
        }
        if (layout.frameLength == FrameLayout::kUntilNextSync) {
            uint32_t searchFrom = start + std::max(layout.headerLength, 1u);
            if (m_searchFrame == base + start && m_searchedTo > base + searchFrom)
                searchFrom = uint32_t(std::min<uint64_t>(m_searchedTo - base, size));
            bool undecided = false;
            const uint32_t next = NextSync(buffer, searchFrom, &undecided);
            if ((next == kNoPosition || undecided) && !m_flushing) {
                m_searchFrame = base + start;
                m_searchedTo = base + (undecided ? next : std::max<int64_t>(searchFrom, int64_t(size) - 3));
                EndParse();
                return KeepFrom(buffer, start);
            }
            const uint32_t end = next == kNoPosition ? size : next;
            if (end - start < layout.headerLength) {
                from = start + 1;
                continue;
            }
            layout.frameLength = end - start;
            layout.payloadLength = layout.frameLength - layout.headerLength;
        } else if (!Fits(start, layout.frameLength, size)) {
            EndParse();
            return m_flushing ? 0 : KeepFrom(buffer, start);
        }
        m_searchFrame = UINT64_MAX;
        from = start + std::max(layout.frameLength, 1u);
        const uint8_t* whole = buffer->GetData(start, layout.frameLength);
        if (!whole)
            continue;
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        frame.frameData = whole;
        frame.frameDataLength = layout.frameLength;
        frame.body = whole + layout.headerLength;
        frame.bodyLength = layout.payloadLength;
        if (!FillFrame(whole, layout, &frame, &ext) || !frame.frameData)
            continue;
        buffer->SetFramePos(start + layout.headerLength, start);
        Deliver(&frame, &ext);
    }
    EndParse();
    if (m_flushing)
        return 0;
    // Nothing from `from` on starts a frame, except perhaps a sync code that the next input completes.
    return KeepFrom(buffer, std::max<int64_t>(from, int64_t(size) - 3));
}

bool CCompanyStream::PointToCopy(FrameInfo* frame, ByteView bytes)
{
    const uint8_t* copy = m_copies.Copy(bytes);
    if (!copy)
        return false;
    frame->body = copy;
    frame->frameData = copy;
    frame->bodyLength = uint32_t(bytes.size());
    frame->frameDataLength = uint32_t(bytes.size());
    return true;
}

void CCompanyStream::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (m_sink)
        m_sink->OnFrame(frame, ext, m_callbackValue);
}

} // namespace Korvel::Sievra
