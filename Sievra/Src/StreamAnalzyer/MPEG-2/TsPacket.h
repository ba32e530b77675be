// The fixed parts of one 188-byte transport-stream packet: its four-byte header and the adaptation field that may
// stand between the header and the payload. Read through the cursor over exactly the packet's bytes, so no field
// can lie beyond it; inlined over a span of constant size, the cursor's checks fold away.
#pragma once

#include "common/ByteReader.h"

#include <cstdint>

namespace Korvel::Sievra {

constexpr uint32_t kTsPacketSize = 188;
constexpr uint8_t kTsSyncByte = 0x47;

/// adaptation_field_control: which of the adaptation field and the payload follow the header.
enum TsAdaptationControl : uint8_t {
    kTsReserved = 0,
    kTsPayloadOnly = 1,
    kTsAdaptationOnly = 2,
    kTsAdaptationAndPayload = 3,
};

/// The four header bytes, the first most significant, and the fields they hold. Small enough to pass in a register,
/// and each field is taken out only where it is used.
struct TsPacketHeader {
    uint32_t bytes;

    uint8_t SyncByte() const { return uint8_t(bytes >> 24); }
    bool TransportError() const { return (bytes & 0x800000) != 0; }
    /// payload_unit_start_indicator: a PES or a section begins in this packet.
    bool UnitStart() const { return (bytes & 0x400000) != 0; }
    uint16_t Pid() const { return uint16_t(bytes >> 8) & 0x1FFF; }
    uint8_t AdaptationControl() const { return uint8_t(bytes >> 4) & 3; }
    uint8_t ContinuityCounter() const { return uint8_t(bytes) & 15; }
};

/// The header of the packet at `packet`, of which kTsPacketSize bytes must be there.
inline TsPacketHeader ReadTsPacketHeader(const uint8_t* packet)
{
    ByteReader in(ByteView(packet, kTsPacketSize));
    return TsPacketHeader{in.U32BE()};
}

/// The payload of the packet, after its header and adaptation field; empty when it carries none, or when its
/// adaptation field leaves no byte for one.
inline ByteView TsPayloadOf(const uint8_t* packet)
{
    ByteReader in(ByteView(packet, kTsPacketSize));
    in.Skip(3);
    const uint8_t control = (in.U8() >> 4) & 3;
    if (control == kTsPayloadOnly)
        return in.Rest();
    if (control != kTsAdaptationAndPayload)
        return {};
    // adaptation_field_length, then that many bytes; the payload must keep at least one.
    const uint8_t adaptationLength = in.U8();
    if (adaptationLength >= in.Remaining())
        return {};
    in.Skip(adaptationLength);
    return in.Rest();
}

} // namespace Korvel::Sievra
