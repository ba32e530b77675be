#include "PSFile.h"

#include <algorithm>

namespace Korvel::Sievra {

std::vector<uint8_t> ExtractPsPayload(ByteView span, uint32_t frameType, const AudioMatch* match)
{
    std::vector<uint8_t> out;
    const size_t size = span.size();
    for (size_t at = 0; at + 4 <= size;) {
        const uint8_t* p = span.data() + at;
        if (p[0] != 0 || p[1] != 0 || p[2] != 1) {
            ++at;
            continue;
        }
        const uint8_t id = p[3];
        if (id == 0xBA) {
            if (at + 14 > size)
                break;
            at += 14u + (p[13] & 7);
            continue;
        }
        if (id < 0xBC) {
            ++at;
            continue;
        }
        if (at + 6 > size)
            break;
        const size_t length = 6u + ((p[4] << 8) | p[5]);
        const bool video = id >= 0xE0 && id <= 0xEF;
        const bool audio = id >= 0xC0 && id <= 0xDF;
        if ((video && frameType == kFrameVideo) || (audio && frameType == kFrameAudio)) {
            if (at + 9 > size)
                break;
            const size_t header = 9u + p[8];
            const size_t end = std::min(at + length, size);
            if (audio && match) {
                // The PES of the indexed frame: the same payload length and time.
                const bool timed = (p[7] & 0x80) && header >= 14;
                const uint64_t pts = timed ? (uint64_t(p[9] & 0x0E) << 29) | (uint64_t(p[10]) << 22) |
                                                 (uint64_t(p[11] & 0xFE) << 14) | (uint64_t(p[12]) << 7) | (p[13] >> 1)
                                           : 0;
                const bool sized = match->length == 0 || end - std::min(end, at + header) == match->length;
                if (!sized || uint32_t(pts / 90) != match->timestamp) {
                    at += length;
                    continue;
                }
            }
            if (at + header < end)
                out.insert(out.end(), p + header, span.data() + end);
            if (audio)
                break;
        }
        at += length;
    }
    return out;
}

uint32_t CPSFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (!index || !frame)
        return QZ_BAD_PARAMETER;
    std::lock_guard lock(m_fetch);
    uint32_t result = CFileParseBase::GetFrameByIndex(index, frame, ext);
    if (result == QZ_BAD_PARAMETER && frame->frameType == kFrameAudio && frame->frameDataLength == 0) {
        // Audio has no whole frame here: its PES is read again from where it was found.
        const uint64_t fileLength = GetFileInfo().fileLength;
        // The recorded position may lie a block past the PES: search from a little before it.
        const uint64_t at = index->framePosition > kLookBack ? index->framePosition - kLookBack : 0;
        const uint64_t length = fileLength > at ? std::min<uint64_t>(fileLength - at, kAudioWindow) : 0;
        const uint8_t* data = length ? ReadFrameCopy(at, uint32_t(length)) : nullptr;
        if (!data)
            return QZ_BAD_PARAMETER;
        const AudioMatch match{frame->bodyLength, frame->timestamp};
        m_payload = ExtractPsPayload(ByteView(data, uint32_t(length)), kFrameAudio, &match);
        if (m_payload.empty()) {
            // The analyzer may have trimmed the payload: the time alone then tells the PES.
            const AudioMatch timeOnly{0, frame->timestamp};
            m_payload = ExtractPsPayload(ByteView(data, uint32_t(length)), kFrameAudio, &timeOnly);
        }
        frame->frameData = nullptr;
        frame->body = m_payload.data();
        frame->bodyLength = uint32_t(m_payload.size());
        return m_payload.empty() ? uint32_t(QZ_BAD_PARAMETER) : uint32_t(QZ_OK);
    }
    if (result != QZ_OK)
        return result;
    const uint32_t announced = frame->bodyLength;
    m_payload = ExtractPsPayload(ByteView(frame->frameData, frame->frameDataLength), frame->frameType);
    if (frame->frameType == kFrameVideo && m_payload.size() < announced) {
        // The frame's last PES may lie past its span: read on until the video bytes are all there.
        const uint64_t fileLength = GetFileInfo().fileLength;
        uint64_t length = frame->frameDataLength;
        while (m_payload.size() < announced && length < kMaxFetch && index->framePosition + length < fileLength) {
            length = std::min<uint64_t>({length + 65536, fileLength - index->framePosition, kMaxFetch});
            const uint8_t* data = ReadFrameCopy(index->framePosition, uint32_t(length));
            if (!data)
                break;
            std::vector<uint8_t> wider = ExtractPsPayload(ByteView(data, uint32_t(length)), kFrameVideo);
            if (wider.size() >= announced)
                wider.resize(announced);
            m_payload = std::move(wider);
            frame->frameData = data;
            frame->frameDataLength = uint32_t(length);
        }
    }
    frame->body = m_payload.data();
    frame->bodyLength = uint32_t(m_payload.size());
    return QZ_OK;
}

} // namespace Korvel::Sievra
