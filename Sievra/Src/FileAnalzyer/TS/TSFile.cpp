#include "TSFile.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kPacket = 188;

/// The bytes of a PES header at `data`, 0 when they are not all there.
uint32_t PesHeaderLength(const uint8_t* data, uint32_t length)
{
    if (length < 6 || data[0] != 0 || data[1] != 0 || data[2] != 1)
        return 0;
    const uint8_t id = data[3];
    // Streams without the optional header.
    if (id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xFF || id == 0xF2 || id == 0xF8)
        return 6;
    if (length < 9)
        return 0;
    const uint32_t header = 9u + data[8];
    return header <= length ? header : 0;
}

} // namespace

std::vector<uint8_t> ExtractTsPayload(ByteView span, uint32_t frameType, bool* complete)
{
    std::vector<uint8_t> out;
    if (complete)
        *complete = false;
    int32_t pid = -1;
    for (size_t at = 0; at + kPacket <= span.size(); at += kPacket) {
        const uint8_t* packet = span.data() + at;
        if (packet[0] != 0x47)
            continue;
        const uint32_t packetPid = ((packet[1] & 0x1F) << 8) | packet[2];
        if (pid >= 0 && packetPid != uint32_t(pid))
            continue;
        const bool unitStart = packet[1] & 0x40;
        const uint32_t control = (packet[3] >> 4) & 3;
        uint32_t offset = 4;
        if (control & 2)
            offset += 1u + packet[4];
        if (!(control & 1) || offset >= kPacket)
            continue;
        if (unitStart) {
            if (pid >= 0) {
                if (complete)
                    *complete = true;
                break; // the next PES of the channel
            }
            const uint8_t* pes = packet + offset;
            if (kPacket - offset < 4 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
                continue;
            const uint8_t id = pes[3];
            const bool video = id >= 0xE0 && id <= 0xEF;
            const bool audio = (id >= 0xC0 && id <= 0xDF) || id == 0xBD;
            if (!(frameType == kFrameVideo ? video : audio))
                continue;
            const uint32_t header = PesHeaderLength(pes, kPacket - offset);
            if (header == 0)
                return {};
            pid = int32_t(packetPid);
            offset += header;
        }
        if (pid >= 0)
            out.insert(out.end(), packet + offset, packet + kPacket);
    }
    return out;
}

uint32_t CTSFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    std::lock_guard lock(m_fetch);
    const uint32_t result = CFileParseBase::GetFrameByIndex(index, frame, ext);
    if (result != QZ_OK)
        return result;
    // The frame's last packets may lie past its span, before the next PES of its channel: read on until that one
    // begins or the file ends.
    const uint64_t fileLength = GetFileInfo().fileLength;
    uint64_t length = frame->frameDataLength;
    const uint8_t* data = frame->frameData;
    for (;;) {
        bool complete = false;
        m_payload = ExtractTsPayload(ByteView(data, uint32_t(length)), frame->frameType, &complete);
        const uint64_t rest =
            fileLength > index->framePosition + length ? fileLength - index->framePosition - length : 0;
        if (complete || rest == 0 || length >= kMaxFetch)
            break;
        length = std::min<uint64_t>({length + kFetchStep, length + rest, kMaxFetch});
        const uint8_t* more = ReadFrameCopy(index->framePosition, uint32_t(length));
        if (!more)
            break;
        data = more;
    }
    frame->frameData = data;
    frame->frameDataLength = uint32_t(length);
    frame->body = m_payload.data();
    frame->bodyLength = uint32_t(m_payload.size());
    return QZ_OK;
}

} // namespace Korvel::Sievra
