/*
 * Composes RTP packets in place, one behind the other, in an output area the caller owns. Begin
 * reserves a chunk, fills what goes in front of the payload through the byte-level setters and
 * returns the spot where the caller then writes the payload. Position, chunk sizes and the failure
 * flag persist between calls, and each packet advances the sequence number of the shared stream.
 */
#include "RtpChunkWriter.h"

#include "common/Bytes.h"

#include <cstring>

namespace Korvel::Wrapton {

void RtpHeaderAccessors::SetVersion(uint8_t* packet, uint8_t version)
{
    if (packet)
        packet[0] = uint8_t(version << 6);
}

void RtpHeaderAccessors::SetExtensionBit(uint8_t* packet)
{
    if (packet)
        packet[0] |= 0x10;
}

void RtpHeaderAccessors::SetMarker(uint8_t* packet, bool marker)
{
    if (packet)
        packet[1] = uint8_t((marker ? 0x80 : 0) | (packet[1] & 0x7F));
}

void RtpHeaderAccessors::SetPayloadType(uint8_t* packet, uint8_t type)
{
    if (packet)
        packet[1] = uint8_t((packet[1] & 0x80) | (type & 0x7F));
}

void RtpHeaderAccessors::SetSequence(uint8_t* packet, uint16_t sequence)
{
    if (packet)
        StoreU16BE(packet + 2, sequence);
}

void RtpHeaderAccessors::SetTimestamp(uint8_t* packet, uint32_t timestamp)
{
    if (packet)
        StoreU32BE(packet + 4, timestamp);
}

void RtpHeaderAccessors::SetSsrc(uint8_t* packet, uint32_t ssrc)
{
    if (packet)
        StoreU32BE(packet + 8, ssrc);
}

void RtpHeaderAccessors::SetExtension(uint8_t* packet, std::span<const uint8_t> data)
{
    if (!packet)
        return;
    SetExtensionBit(packet);
    // The low four bits of byte 0 count the 4-byte CSRC entries behind the 12 fixed bytes, so
    // SetVersion, which clears them, must have run first on a fresh buffer.
    uint8_t* extension = packet + 12 + 4 * (packet[0] & 0x0F);
    const uint32_t length = uint32_t(data.size());
    // Rounded up: 5 bytes of data give 2 words, and the last 3 bytes are zeroed below.
    const uint32_t words = ((length & 0xFFFF) + 3) / 4;
    StoreU16BE(extension, 0);
    StoreU16BE(extension + 2, uint16_t(words));
    std::memcpy(extension + 4, data.data(), length);
    std::memset(extension + 4 + length, 0, (length + 3) / 4 * 4 - length);
}

uint8_t* RtpChunkWriter::Begin(uint32_t payloadSize, bool marker)
{
    const uint32_t header = m_layout.HeaderSize();
    const size_t custom = m_layout.custom.size();
    const size_t lengthField = m_layout.lengthField ? 2 : 0;
    const uint64_t packet = uint64_t(header) + payloadSize;
    const uint64_t chunk = custom + lengthField + packet;
    // m_used never passes m_capacity, so the difference cannot wrap. One refusal sticks: later
    // calls fail too, even for a smaller packet, and spend no sequence number.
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
    RtpHeaderAccessors::SetVersion(p, 2);
    RtpHeaderAccessors::SetMarker(p, marker);
    RtpHeaderAccessors::SetPayloadType(p, uint8_t(m_stream.payloadType));
    // The stream holds the last number used, so the step comes first; 65535 is followed by 0.
    RtpHeaderAccessors::SetSequence(p, ++m_stream.sequence);
    RtpHeaderAccessors::SetTimestamp(p, m_stream.timestamp);
    RtpHeaderAccessors::SetSsrc(p, m_stream.ssrc);
    if (!m_layout.extension.empty())
        RtpHeaderAccessors::SetExtension(p, m_layout.extension);
    m_used += chunk;
    m_sizes.push_back(uint32_t(chunk));
    return p + header;
}

} // namespace Korvel::Wrapton
