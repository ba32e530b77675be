// Opus packets in an Ogg stream, one packet a page, so that ffmpeg can judge packets that we encoded.
#pragma once

#include "common/Bytes.h"

#include <string_view>

namespace Korvel::AudioCodec::Testing {

namespace OggDetail {

// Works from the most significant bit down, starting at zero, with no bit reflection and no final
// inversion, as Ogg page checksums require. The CRC-32 of zlib shares the polynomial but gives
// other values.
inline uint32_t Crc(ByteView bytes)
{
    uint32_t crc = 0;
    for (const uint8_t byte : bytes) {
        crc ^= uint32_t(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

inline void Page(Bytes& out, ByteView packet, uint8_t flags, uint64_t granule, uint32_t sequence)
{
    Bytes page = {'O', 'g', 'g', 'S', 0, flags};
    for (int i = 0; i < 8; ++i)
        page.push_back(uint8_t(granule >> (8 * i)));
    const uint32_t fields[] = {0x52454D58, sequence, 0};
    for (const uint32_t field : fields)
        for (int i = 0; i < 4; ++i)
            page.push_back(uint8_t(field >> (8 * i)));
    // A 255 means that the packet goes on and the first smaller value ends it, so the remainder is
    // written even when it is 0: 600 bytes give 255, 255, 90 and 510 bytes give 255, 255, 0. The
    // count of these entries has one byte, which limits a packet to 65,024 bytes.
    Bytes lacing(packet.size() / 255, 255);
    lacing.push_back(uint8_t(packet.size() % 255));
    page.push_back(uint8_t(lacing.size()));
    Append(page, lacing);
    Append(page, packet);
    // The checksum covers the whole page with its own field still zero, so it can be written at
    // offset 22 only after everything else is in place.
    const uint32_t crc = Crc(page);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = uint8_t(crc >> (8 * i));
    Append(out, page);
}

} // namespace OggDetail

/// `samplesPerPacket` counts samples per channel at 48000 Hz, the rate of Ogg's granule positions.
inline Bytes OggOpus(const std::vector<Bytes>& packets, int channels, uint32_t inputRate, uint64_t samplesPerPacket)
{
    constexpr uint16_t kPreSkip = 0;
    Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, uint8_t(channels), kPreSkip & 0xFF, kPreSkip >> 8};
    for (int i = 0; i < 4; ++i)
        head.push_back(uint8_t(inputRate >> (8 * i)));
    Append(head, Bytes{0, 0, 0});
    const Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes out;
    OggDetail::Page(out, head, 0x02, 0, 0);
    OggDetail::Page(out, tags, 0, 0, 1);
    // The two header pages take sequence numbers 0 and 1. The granule position is the total at the
    // end of the packet: with 960 samples each, 960, then 1920.
    for (size_t i = 0; i < packets.size(); ++i)
        OggDetail::Page(out, packets[i], i + 1 == packets.size() ? 0x04 : 0, (i + 1) * samplesPerPacket,
                        uint32_t(i + 2));
    return out;
}

} // namespace Korvel::AudioCodec::Testing
