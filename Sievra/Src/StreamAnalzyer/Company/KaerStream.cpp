#include "KaerStream.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Sievra {

namespace {

constexpr SyncCode kBlockStartCode[] = {{0x00000001}};
constexpr uint8_t kAudioKind = 'P';
constexpr uint8_t kContinuation = 0x80;

} // namespace

CKaerStream::CKaerStream()
{
    m_blocks.Reserve(1048576);
}

uint32_t CKaerStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    m_copies.Clear();
    BeginParse();
    const uint32_t keep = Walk(buffer);
    EndParse();
    return KeepFrom(buffer, keep);
}

uint32_t CKaerStream::Walk(CLogicData* buffer)
{
    const uint32_t size = buffer->GetSize();
    const uint64_t base = buffer->GetBasePos();
    if (buffer->GetClearCount() != m_clearCount) {
        // The input started again: its positions are no longer those of the frame in progress.
        m_clearCount = buffer->GetClearCount();
        ForgetFrame();
        m_walked = 0;
    }
    uint32_t from = uint32_t(std::min<uint64_t>(m_walked > base ? m_walked - base : 0, size));
    m_frameCut = false;
    uint32_t scanned = 0;
    for (;;) {
        // A block is recognised by the start code that its payload begins with, 12 bytes in.
        const uint32_t code = buffer->FindCode(kBlockStartCode, from + kBlockHeader);
        if (code == kNoPosition) {
            // Only the bytes that could still begin a block whose start code is not all there are unsearched.
            scanned = uint32_t(std::max<int64_t>(from, int64_t(size) - (kHead - 1)));
            break;
        }
        const uint32_t at = code - kBlockHeader;
        const uint8_t* head = buffer->GetData(at, kHead);
        if (!head) {
            // The bytes are there; their copy across the seam found no memory.
            from = at + 1;
            continue;
        }
        ByteReader in(ByteView(head, kHead));
        const uint16_t frameNumber = in.U16LE();
        in.Skip(8); // bytes 2 to 7, the counter and the kind
        const uint32_t length = kBlockHeader + in.U16LE();
        if (!in.Ok()) {
            from = at + 1;
            continue;
        }
        const uint8_t* block = buffer->GetData(at, length);
        if (!block) {
            m_frameCut = m_started && frameNumber == m_blockFrameNumber;
            scanned = at;
            break;
        }
        TakeBlock(buffer, at, block, length);
        from = at + length;
    }
    m_walked = base + scanned;
    // A frame whose blocks spread over more bytes than any frame holds is damage, not a reason to keep them all.
    if (m_started && base + size - m_frameOffset > kMaxCompanyFrame)
        ForgetFrame();
    if (!m_started)
        return scanned;
    return uint32_t(std::min<uint64_t>(m_frameOffset - std::min(m_frameOffset, base), scanned));
}

uint32_t CKaerStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    m_copies.Clear();
    static constexpr uint8_t kNothing = 0;
    buffer->InputData(&kNothing, 0);
    Walk(buffer);
    // A frame whose last block the input cut stays out, as any frame short of its bytes.
    if (m_started && !m_frameCut)
        DeliverFrame(buffer);
    ForgetFrame();
    m_walked = 0;
    buffer->Clear();
    m_clearCount = buffer->GetClearCount();
    return QZ_OK;
}

void CKaerStream::ForgetFrame()
{
    m_started = false;
    m_frameCut = false;
    m_blocks.Clear();
    m_payload.Clear();
}

void CKaerStream::TakeBlock(CLogicData* buffer, uint32_t at, const uint8_t* block, uint32_t length)
{
    ByteReader in(ByteView(block, length));
    const uint16_t frameNumber = in.U16LE();
    in.Skip(7); // bytes 2 to 7 and the counter
    const uint8_t kind = in.U8();
    if (!in.Ok())
        return;
    if (m_started && frameNumber != m_blockFrameNumber)
        DeliverFrame(buffer);
    // A frame whose number never changes is damage, not a reason to grow without bound.
    if (!m_started || frameNumber != m_blockFrameNumber || m_blocks.Size() + uint64_t(length) > kMaxCompanyFrame) {
        m_blocks.Clear();
        m_payload.Clear();
        std::memcpy(m_frameHead, block, kHead);
        m_started = true;
        m_frameOffset = buffer->GetBasePos() + at;
    }
    m_blockFrameNumber = frameNumber;
    m_blocks.Append(block, length);
    // Sound and continuation blocks leave out their start code: a NAL unit split over blocks is joined again.
    const bool whole = kind != kAudioKind && !(kind & kContinuation);
    const uint32_t skip = whole ? kBlockHeader : kHead;
    if (length > skip)
        m_payload.Append(block + skip, length - skip);
}

void CKaerStream::MeasureFrameRate(uint8_t counter)
{
    m_elapsed += counter - m_previousCounter + (m_previousCounter > counter ? 100 : 0);
    ++m_frameCount;
    if (m_elapsed >= 100) {
        m_measuredRate = m_frameCount;
        m_elapsed = 0;
        m_frameCount = 0;
    }
}

void CKaerStream::DeliverFrame(CLogicData* buffer)
{
    // The frame is indexed at its first block, which the input still holds.
    const uint64_t base = buffer->GetBasePos();
    const uint32_t position = uint32_t(m_frameOffset > base ? m_frameOffset - base : 0);
    buffer->SetFramePos(position, position);
    FrameInfo frame{};
    frame.streamType = QZ_STREAM_KAER;
    frame.timestamp = m_frameHead[8];
    m_joined.assign(m_blocks.Data(), m_blocks.Data() + m_blocks.Size());
    m_joined.insert(m_joined.end(), m_payload.Data(), m_payload.Data() + m_payload.Size());
    const uint8_t* copy = m_copies.Copy(m_joined);
    if (!copy)
        return;
    frame.frameData = copy;
    frame.frameDataLength = m_blocks.Size();
    frame.body = copy + m_blocks.Size();
    frame.bodyLength = m_payload.Size();
    if (m_frameHead[9] == kAudioKind) {
        frame.frameType = kFrameAudio;
        frame.encodeType = kEncodeG711A;
        frame.frameSeq = GetNextAudioSeq();
        frame.samplesPerSec = 8000;
        frame.bitsPerSample = 8;
        frame.channels = 1;
    } else {
        frame.frameType = kFrameVideo;
        frame.encodeType = kEncodeH264B;
        frame.deinterlace = 2;
        if (!m_parser)
            m_parser = std::make_unique<CH264ESParser>();
        m_parser->Parse(frame.body, frame.bodyLength, &frame);
        if (frame.frameRate == 0)
            frame.frameRate = 25;
        frame.frameSeq = GetNextVideoSeq();
        const uint8_t counter = m_frameHead[8];
        if (frame.frameSeq == 1)
            m_elapsed = 0;
        else
            MeasureFrameRate(counter);
        m_previousCounter = counter;
        FillFrameInfo(&frame);
        frame.frameRate = m_measuredRate ? m_measuredRate : 25;
    }
    Deliver(&frame, nullptr);
}

} // namespace Korvel::Sievra
