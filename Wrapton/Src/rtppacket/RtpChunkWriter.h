// Writes RTP packets in the writer's chunk layout: custom data, an optional 2-byte length, the RTP header with its
// extension, then the payload. Each chunk is composed in place in the output area and never runs past its end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace Korvel::Wrapton {

/// The state of one RTP stream.
struct RtpStream {
    uint32_t ssrc = 0;
    uint16_t sequence = 0; ///< The last number used.
    uint32_t timestamp = 0;
    uint32_t payloadType = 0;
};

/// The fields of an RTP header in a packet buffer, each written in place; every one does nothing for a null buffer.
struct RtpHeaderAccessors {
    /// Byte 0 becomes the version alone: padding, extension bit and CSRC count are cleared.
    static void SetVersion(uint8_t* packet, uint8_t version);
    static void SetExtensionBit(uint8_t* packet);
    /// The marker bit; the payload type stays.
    static void SetMarker(uint8_t* packet, bool marker);
    /// The payload type; the marker bit stays.
    static void SetPayloadType(uint8_t* packet, uint8_t type);
    static void SetSequence(uint8_t* packet, uint16_t sequence);
    static void SetTimestamp(uint8_t* packet, uint32_t timestamp);
    static void SetSsrc(uint8_t* packet, uint32_t ssrc);
    /// Behind the fixed header and its CSRC list, with the extension bit set: profile 0, the length in 32-bit
    /// words, then `data` zero-padded to a whole word.
    static void SetExtension(uint8_t* packet, std::span<const uint8_t> data);
};

/// What every packet of one frame shares.
struct RtpChunkLayout {
    std::span<const uint8_t> custom;
    bool lengthField = true;
    std::span<const uint8_t> extension;
    uint32_t maxChunk = 1000; ///< The chunk, custom data and length field included.

    uint32_t HeaderSize() const { return extension.empty() ? 12 : 16 + (uint32_t(extension.size()) + 3) / 4 * 4; }
    /// Payload bytes one packet can carry; 0 when the headers alone fill the chunk. Behind a length field a packet
    /// stays within the 65535 bytes that the field can count, whatever the chunk allows.
    uint32_t PayloadRoom() const
    {
        const uint64_t overhead = custom.size() + (lengthField ? 2 : 0) + HeaderSize();
        uint64_t room = maxChunk > overhead ? maxChunk - overhead : 0;
        if (lengthField)
            room = std::min<uint64_t>(room, kMaxLengthField > HeaderSize() ? kMaxLengthField - HeaderSize() : 0);
        return uint32_t(room);
    }
    static constexpr uint32_t kMaxLengthField = 0xFFFF;
};

class RtpChunkWriter {
public:
    RtpChunkWriter(uint8_t* out, size_t capacity, const RtpChunkLayout& layout, RtpStream& stream)
        : m_out(out), m_capacity(capacity), m_layout(layout), m_stream(stream)
    {
    }

    /// Starts a packet of `payloadSize` bytes: writes the custom data, the RTP header (with the stream's next
    /// sequence number) and the length field. Returns where the payload goes, or null when it does not fit.
    uint8_t* Begin(uint32_t payloadSize, bool marker);

    bool Failed() const { return m_failed; }
    size_t Used() const { return m_used; }
    const std::vector<uint32_t>& ChunkSizes() const { return m_sizes; }

private:
    uint8_t* m_out;
    size_t m_capacity;
    const RtpChunkLayout& m_layout;
    RtpStream& m_stream;
    size_t m_used = 0;
    bool m_failed = false;
    std::vector<uint32_t> m_sizes;
};

} // namespace Korvel::Wrapton
