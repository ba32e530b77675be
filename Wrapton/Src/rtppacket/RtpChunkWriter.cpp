#include "RtpChunkWriter.h"

#include "common/Bytes.h"

#include <cstring>

namespace Korvel::Wrapton {

uint8_t* RtpChunkWriter::Begin(uint32_t payloadSize, bool marker)
{
    const uint32_t header = m_layout.HeaderSize();
    const size_t custom = m_layout.custom.size();
    const size_t lengthField = m_layout.lengthField ? 2 : 0;
    const uint64_t packet = uint64_t(header) + payloadSize;
    const uint64_t chunk = custom + lengthField + packet;
    if (m_failed || chunk > m_capacity - m_used) {
        m_failed = true;
        return nullptr;
    }
    uint8_t* p = m_out + m_used;
    if (custom)
        std::memcpy(p, m_layout.custom.data(), custom);
    p += custom;
    if (lengthField) {
        StoreU16BE(p, uint16_t(packet));
        p += 2;
    }
    const bool extension = !m_layout.extension.empty();
    p[0] = extension ? 0x90 : 0x80;
    p[1] = uint8_t((marker ? 0x80 : 0) | (m_stream.payloadType & 0x7F));
    StoreU16BE(p + 2, ++m_stream.sequence);
    StoreU32BE(p + 4, m_stream.timestamp);
    StoreU32BE(p + 8, m_stream.ssrc);
    if (extension) {
        const uint32_t length = uint32_t(m_layout.extension.size());
        // The profile field and the padding are zero.
        StoreU16BE(p + 12, 0);
        StoreU16BE(p + 14, uint16_t(((length & 0xFFFF) + 3) / 4));
        std::memcpy(p + 16, m_layout.extension.data(), length);
        std::memset(p + 16 + length, 0, header - 16 - length);
    }
    m_used += chunk;
    m_sizes.push_back(uint32_t(chunk));
    return p + header;
}

} // namespace Korvel::Wrapton
