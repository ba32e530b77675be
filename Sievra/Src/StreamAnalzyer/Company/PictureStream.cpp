#include "PictureStream.h"

#include "Log.h"
#include "common/Bytes.h"

#include <algorithm>

namespace Korvel::Sievra {

bool CPictureStream::CollectPiece(ByteView piece)
{
    if (!m_pictureStarts && m_picture.Size() > m_startSearched) {
        // Only the bytes that came since the last look are searched, and the few before them that a slice header
        // split between pieces needs.
        const uint32_t from = m_startSearched > kStartOverlap ? m_startSearched - kStartOverlap : 0;
        m_pictureStarts = m_parser.IsFrameStart(m_picture.Data() + from, m_picture.Size() - from);
        m_startSearched = m_picture.Size();
    }
    const bool boundary = m_pictureStarts && m_parser.IsNewFrame(piece.data(), uint32_t(piece.size()));
    if (boundary)
        HandOnPicture();
    // Pieces that never make a picture start are damage: they are not gathered past any frame's size.
    if (uint64_t(m_picture.Size()) + piece.size() > kMaxCompanyFrame)
        ClearPicture();
    m_picture.Append(piece.data(), uint32_t(piece.size()));
    return boundary;
}

void CPictureStream::ClearPicture()
{
    m_picture.Clear();
    m_pictureStarts = false;
    m_startSearched = 0;
}

void CPictureStream::HandOnPicture()
{
    if (!m_picture.Size())
        return;
    FrameInfo frame{};
    if (!PointToCopy(&frame, m_picture.View())) {
        QZ_LOG(Platform::kLogWarn, "CLinkedBuffer.InsertBuffer failed!\n");
        return;
    }
    ClearPicture();
    frame.frameType = kFrameVideo;
    frame.encodeType = kEncodeH264B;
    frame.streamType = GetStreamType();
    m_parser.Parse(frame.body, frame.bodyLength, &frame);
    if (frame.frameRate == 0)
        frame.frameRate = 25;
    frame.deinterlace = 2;
    frame.frameSeq = GetNextVideoSeq();
    MarkPicture(&frame);
    Deliver(&frame, nullptr);
}

CCompanyStream::Header CXGZTStream::ReadHeader(ByteView header, uint32_t, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(4); // the sync code
    const uint32_t second = in.U32BE();
    in.Skip(56); // bytes 8 to 63
    const uint64_t payload = in.U64LE();
    if (!in.Ok() || second != kSync.value)
        return Header::kDamage;
    layout->headerLength = kHeaderLength;
    layout->frameLength = payload > kMaxCompanyFrame ? 0 : FrameLength(kHeaderLength + 4, payload);
    layout->payloadLength = uint32_t(payload);
    return layout->frameLength ? Header::kFrame : Header::kDamage;
}

bool CXGZTStream::FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(24); // the sync codes and bytes 8 to 23
    const uint32_t kind = in.U32LE();
    in.Seek(uint64_t(layout.headerLength) + layout.payloadLength);
    const uint32_t trailer = in.U32BE();
    if (!in.Ok() || kind != 0)
        return false;
    if (trailer != 0xFFFFFFFF)
        m_damaged = true;
    CollectPiece(ByteView(frame->body, layout.payloadLength));
    return false;
}

void CXGZTStream::MarkPicture(FrameInfo* frame)
{
    frame->recordA1Flag = m_damaged;
    if (m_damaged)
        frame->valid = kInvalidShort;
    m_damaged = false;
}

uint32_t CXGZTStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    const uint32_t result = CCompanyStream::Flush(buffer, sink);
    if (result == 0)
        HandOnPicture();
    return result;
}

uint32_t CDongYangStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    BeginParse();
    return Scan(buffer);
}

uint32_t CDongYangStream::Scan(CLogicData* buffer)
{
    const uint32_t size = buffer->GetSize();
    if (m_resume > size) {
        // The resume position lies at most five bytes into what the last cut kept: only a buffer cleared behind
        // the analyzer's back puts it beyond the data. The scan starts again at the first byte.
        QZ_LOG(Platform::kLogWarn, "[CDongYangStream] m_nCurParseIndex >= logicDataSize ! It's impossible!\n");
        m_resume = 0;
    }
    uint32_t from = m_resume;
    for (;;) {
        const uint32_t at = buffer->FindCode(SyncCodes(), from);
        if (at == kNoPosition) {
            from = uint32_t(std::clamp<int64_t>(int64_t(size) - 3, from, size));
            break;
        }
        if (uint64_t(at) + 7 > size && !m_flushing) {
            from = at; // the bytes that tell a record from zeros have not arrived
            break;
        }
        if (buffer->GetByte(at + 4) == 0 && buffer->GetByte(at + 5) == 0 && buffer->GetByte(at + 6) == 0) {
            from = at + 1;
            continue;
        }
        // A four-byte start code begins one byte earlier, and its length field lies one byte further back.
        const bool longCode = at > 0 && buffer->GetByte(at - 1) == 0;
        const uint32_t nal = longCode ? at - 1 : at;
        if (nal < 4) {
            QZ_LOG(Platform::kLogWarn, "Header is not enough! MAYBE lost data or it's not DONGYANG stream!\n");
            from = at + 3;
            continue;
        }
        const uint32_t lengthField = nal - 4;
        const uint32_t length = uint32_t(buffer->GetByte(lengthField)) | uint32_t(buffer->GetByte(lengthField + 1))
                                                                             << 8;
        const uint8_t* piece = length ? buffer->GetData(nal, length) : nullptr;
        if (length && !piece && !m_flushing) {
            // The record waits, length field and all, for the rest of its bytes.
            m_resume = at - lengthField;
            EndParse();
            return KeepFrom(buffer, lengthField);
        }
        if (!piece) {
            from = at + 3;
            continue;
        }
        // The piece is collected either way, so the scan goes on behind it: a start code inside it would collect
        // its bytes twice.
        CollectPiece(ByteView(piece, length));
        from = std::max(nal + length, at + 3);
    }
    EndParse();
    if (m_flushing)
        return 0;
    // A record whose start code begins at `from` has its length field up to five bytes before.
    const uint32_t keep = from >= 5 ? from - 5 : 0;
    m_resume = from - keep;
    return KeepFrom(buffer, keep);
}

uint32_t CDongYangStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    const uint32_t result = CCompanyStream::Flush(buffer, sink);
    m_resume = 0;
    if (result == 0)
        HandOnPicture();
    return result;
}

} // namespace Korvel::Sievra
