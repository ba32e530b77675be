#include "KaerFile.h"

#include "StreamAnalzyer/Company/KaerStream.h"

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
    for (uint64_t at = 0; at + kBlockHeader <= length;) {
        const uint8_t* block = data + at;
        const uint16_t number = LoadU16LE(block);
        const uint32_t size = LoadU16LE(block + 10);
        if (!seen) {
            seen = true;
            first = number;
        } else if (number != first) {
            break;
        }
        if (at + kBlockHeader + size > length)
            break; // a block cut short gives nothing
        // Sound and continued NAL units repeat a start code of their own, which the frame does not keep.
        const bool skipStartCode = audio || block[9] > 127;
        if (!skipStartCode)
            m_output.insert(m_output.end(), block + kBlockHeader, block + kBlockHeader + size);
        else if (size >= kStartCode)
            m_output.insert(m_output.end(), block + kBlockHeader + kStartCode, block + kBlockHeader + size);
        at += kBlockHeader + uint64_t(size);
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
