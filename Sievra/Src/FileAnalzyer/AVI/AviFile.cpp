/*
 * Turns AVI frames read back by index into the form the analyzer first delivered. During parsing,
 * OnFrame keeps the header of the first usable AAC frame; GetFrameByIndex later patches the length
 * in it and puts it before the raw audio, while video goes through the analyzer's start-code
 * conversion. Both results live in m_rebuilt, so a rebuilt body lasts only until the next rebuild.
 */
#include "AviFile.h"

#include "StreamAnalzyer/AVIStream/AVIStream.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {
constexpr uint32_t kAdts = 7;
}

CAVIFile::CAVIFile() : CFileParseBase(new (std::nothrow) CAVIStream()) {}

IStreamAnalzyer* CAVIFile::CreateStreamAnalyzer()
{
    return new (std::nothrow) CAVIStream();
}

int32_t CAVIFile::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t)
{
    if (!frame || frame->valid != 0)
        return 0;
    if (frame->frameType == kFrameAudio && frame->encodeType == kEncodeAac && !m_adtsTemplate && frame->body &&
        frame->bodyLength > kAdts) {
        m_adtsTemplate.emplace();
        std::copy_n(frame->body, kAdts, m_adtsTemplate->begin());
    }
    return CFileParseBase::OnFrame(frame, ext, kModeIndex);
}

uint32_t CAVIFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (const uint32_t result = CFileParseBase::GetFrameByIndex(index, frame, nullptr); result != QZ_OK)
        return result;
    if (frame->frameType == kFrameVideo) {
        // Length-prefixed H.264 comes back with start codes, as the analyzer delivered it.
        const auto* analyzer = static_cast<const CAVIStream*>(Analyzer());
        // The payload's offset in the stored bytes; everything from there to the end of the entry
        // is converted, whatever bodyLength says.
        const uint64_t stored = uint64_t(frame->body - frame->frameData);
        if (!analyzer || stored > frame->frameDataLength)
            return QZ_OK;
        try {
            if (analyzer->ToStartCodes(ByteView(frame->body, size_t(frame->frameDataLength - stored)), &m_rebuilt)) {
                frame->body = m_rebuilt.data();
                frame->bodyLength = uint32_t(m_rebuilt.size());
            }
        } catch (const std::bad_alloc&) {
            return QZ_OUT_OF_MEMORY;
        }
        return QZ_OK;
    }
    if (frame->encodeType != kEncodeAac || !m_adtsTemplate)
        return QZ_OK;
    // The indexed length counts 7 header bytes that the file lacks, so length - 7 bytes are copied
    // and bodyLength stays as it is.
    const uint32_t length = frame->bodyLength;
    const uint64_t stored = uint64_t(frame->body - frame->frameData);
    // The raw data must lie within the bytes read; the header is the one thing added.
    if (length < kAdts || stored + (length - kAdts) > frame->frameDataLength)
        return QZ_BAD_PARAMETER;
    std::array<uint8_t, 7>& header = *m_adtsTemplate;
    // The 13-bit ADTS frame length spans three bytes: 300 puts 0 in the low two bits of byte 3, 37
    // in byte 4 and 4 in the top three bits of byte 5.
    header[3] = uint8_t((header[3] & 0xFC) | ((length >> 11) & 3));
    header[4] = uint8_t(length >> 3);
    header[5] = uint8_t((header[5] & 0x1F) | ((length << 5) & 0xE0));
    try {
        m_rebuilt.assign(header.begin(), header.end());
        m_rebuilt.insert(m_rebuilt.end(), frame->body, frame->body + (length - kAdts));
    } catch (const std::bad_alloc&) {
        return QZ_OUT_OF_MEMORY;
    }
    frame->body = m_rebuilt.data();
    return QZ_OK;
}

} // namespace Korvel::Sievra
