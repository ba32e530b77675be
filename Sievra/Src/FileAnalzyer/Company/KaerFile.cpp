#include "KaerFile.h"

#include "StreamAnalzyer/Company/KaerStream.h"
#include "common/ByteReader.h"

namespace Korvel::Sievra {

namespace {
constexpr uint32_t kBlockHeader = 12;
constexpr uint32_t kStartCode = 4;
} // namespace

CKaerFile::CKaerFile() : CFileParseBase(new (std::nothrow) CKaerStream()) {}

IStreamAnalzyer* CKaerFile::CreateStreamAnalyzer()
{
    return new (std::nothrow) CKaerStream();
}

void CKaerFile::Reassemble(const uint8_t* data, uint32_t length, bool audio)
{
    uint16_t first = 0;
    bool seen = false;
    ByteReader packets(ByteView(data, data ? length : 0));
    while (packets.Remaining() >= kBlockHeader) {
        ByteReader header(packets.Take(kBlockHeader));
        const uint16_t number = header.U16LE(); // the frame's number, the same in each of its packets
        header.Skip(7);
        const bool extended = header.U8() > 127; // a NAL unit continued from the packet before
        const uint16_t size = header.U16LE();
        if (!seen) {
            seen = true;
            first = number;
        } else if (number != first) {
            break;
        }
        const ByteView payload = packets.Take(size);
        if (!packets.Ok())
            break; // a packet cut short gives nothing
        // Sound and continued NAL units repeat a start code of their own, which the frame does not keep.
        if (!audio && !extended)
            m_output.insert(m_output.end(), payload.begin(), payload.end());
        else if (size >= kStartCode)
            m_output.insert(m_output.end(), payload.begin() + kStartCode, payload.end());
    }
}

uint32_t CKaerFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (const uint32_t result = CFileParseBase::GetFrameByIndex(index, frame, nullptr); result != QZ_OK)
        return result;
    const uint32_t whole = frame->frameDataLength;
    m_output.assign(frame->frameData, frame->frameData + whole);
    Reassemble(frame->frameData, whole, frame->frameType == kFrameAudio);
    frame->frameData = m_output.data();
    frame->body = m_output.data() + whole;
    frame->bodyLength = uint32_t(m_output.size() - whole);
    return QZ_OK;
}

} // namespace Korvel::Sievra
