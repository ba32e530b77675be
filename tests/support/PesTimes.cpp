/*
 * Blanks the time stamps of the leading sound PES without moving a byte. WithoutSoundPts chooses a
 * walker by the sync bytes; the walker finds PES headers and hands them to Untime, whose answer
 * decides whether the count goes down. Sound without a stamp therefore uses up none of the count.
 */
#include "PesTimes.h"

#include <algorithm>
#include <cstdint>

namespace Korvel::Testing {

namespace {

constexpr size_t kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;

bool IsTransportStream(const Bytes& stream)
{
    return stream.size() >= 2 * kPacketSize && stream[0] == kSyncByte && stream[kPacketSize] == kSyncByte;
}

/// Turns the stamps of the sound PES header at `pes`, `room` bytes long at least, into stuffing; false when it is no
/// timed sound PES.
bool Untime(uint8_t* pes, size_t room)
{
    if (room < 14 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[3] & 0xE0) != 0xC0 || !(pes[7] & 0x80))
        return false;
    // Five bytes for a PTS, ten when a DTS follows. The header length in pes[8] stays, so a reader
    // skips the FF bytes as stuffing and finds the payload where it was.
    const size_t stamps = (pes[7] & 0x40) ? 10 : 5;
    pes[7] &= 0x3F; // PTS_DTS_flags
    std::fill(pes + 9, pes + 9 + std::min(stamps, room - 9), uint8_t(0xFF));
    return true;
}

void UntimeTransportStream(Bytes& stream, size_t count)
{
    for (size_t at = 0; count > 0 && at + kPacketSize <= stream.size(); at += kPacketSize) {
        uint8_t* packet = stream.data() + at;
        if (packet[0] != kSyncByte || !(packet[1] & 0x40)) // payload_unit_start_indicator
            continue;
        // A field of length 7 puts the payload at 5 + 7 = 12.
        const size_t header = (packet[3] & 0x20) ? 5 + packet[4] : 4; // adaptation_field_length
        if (header < kPacketSize && Untime(packet + header, kPacketSize - header))
            --count;
    }
}

void UntimeProgramStream(Bytes& stream, size_t count)
{
    constexpr uint8_t kPack = 0xBA;
    constexpr uint8_t kEnd = 0xB9;
    for (size_t at = 0; count > 0 && at + 6 <= stream.size();) {
        const uint8_t* unit = stream.data() + at;
        if (unit[0] != 0 || unit[1] != 0 || unit[2] != 1) {
            ++at;
            continue;
        }
        if (unit[3] == kPack) {
            if (at + 14 > stream.size())
                break;
            at += 14 + (unit[13] & 7); // pack_stuffing_length
            continue;
        }
        if (unit[3] == kEnd)
            break;
        const size_t length = size_t(unit[4]) << 8 | unit[5]; // PES_packet_length
        if (Untime(stream.data() + at, std::min(6 + length, stream.size() - at)))
            --count;
        // Steps over the whole unit, so that payload bytes are not searched for start codes.
        at += 6 + length;
    }
}

} // namespace

Bytes WithoutSoundPts(Bytes stream, size_t count)
{
    if (IsTransportStream(stream))
        UntimeTransportStream(stream, count);
    else
        UntimeProgramStream(stream, count);
    return stream;
}

} // namespace Korvel::Testing
