// Program and transport streams built field by field: the tables, the packets and the stream map.
#pragma once

#include "StreamAnalzyer/MPEG-2/TsPacket.h"
#include "common/ByteWriter.h"
#include "common/Bytes.h"
#include "common/Crc32.h"
#include "support/Input.h"

#include <vector>

namespace Korvel::Sievra::Testing {

using Korvel::Testing::Hex;
using Korvel::Testing::Join;

/// The PAT of one program, 1, whose PMT is on PID 0x1000.
inline Bytes PatSection()
{
    ByteWriter out;
    out.U8(0x00);                     // table_id
    out.U16BE(0xB000 | 13);           // section_syntax_indicator, '0', reserved, section_length
    out.U16BE(1);                     // transport_stream_id
    out.U8(0xC1);                     // reserved, version_number 0, current_next_indicator
    out.U8(0);                        // section_number
    out.U8(0);                        // last_section_number
    out.U16BE(1);                     // program_number
    out.U16BE(0xE000 | 0x1000);       // reserved, program_map_PID
    out.U32BE(Crc32Mpeg(out.View())); // CRC_32
    return Korvel::Testing::Copy(out.View());
}

/// One stream of a program map: stream_type, elementary_PID and the descriptors of its ES_info.
struct MapEntry {
    uint8_t streamType;
    uint16_t pid;
    Bytes descriptors = {};
};

/// The PMT of program 1 with its section_length counted and its CRC_32 filled in.
inline Bytes MapSection(uint16_t pcrPid, ByteView programInfo, const std::vector<MapEntry>& streams,
                        uint8_t version = 0)
{
    ByteWriter loop;
    for (const MapEntry& stream : streams) {
        loop.U8(stream.streamType);                               // stream_type
        loop.U16BE(uint16_t(0xE000 | stream.pid));                // reserved, elementary_PID
        loop.U16BE(uint16_t(0xF000 | stream.descriptors.size())); // reserved, ES_info_length
        loop.Write(stream.descriptors);                           // descriptors
    }
    ByteWriter out;
    out.U8(0x02);                                                          // table_id
    out.U16BE(uint16_t(0xB000 | (13 + programInfo.size() + loop.Size()))); // section_syntax_indicator, '0',
                                                                           // reserved, section_length
    out.U16BE(1);                                                          // program_number
    out.U8(uint8_t(0xC1 | (version & 0x1F) << 1));                         // reserved, version_number,
                                                                           // current_next_indicator
    out.U8(0);                                                             // section_number
    out.U8(0);                                                             // last_section_number
    out.U16BE(uint16_t(0xE000 | pcrPid));                                  // reserved, PCR_PID
    out.U16BE(uint16_t(0xF000 | programInfo.size()));                      // reserved, program_info_length
    out.Write(programInfo);                                                // descriptors
    out.Write(loop.View());
    out.U32BE(Crc32Mpeg(out.View())); // CRC_32
    return Korvel::Testing::Copy(out.View());
}

/// A section as it follows the header of the packet that starts it.
inline Bytes AfterPointer(ByteView section)
{
    return Join({Hex("00"), section}); // pointer_field
}

/// A packet of `pid` whose payload is `payload`, stuffed with an adaptation field.
inline Bytes Packet(uint16_t pid, bool start, uint8_t counter, ByteView payload)
{
    Bytes packet = {0x47, uint8_t((start ? 0x40 : 0) | pid >> 8), uint8_t(pid), uint8_t(0x30 | (counter & 15))};
    const size_t stuffing = kTsPacketSize - 4 - payload.size();
    packet.push_back(uint8_t(stuffing - 1));
    if (stuffing > 1) {
        packet.push_back(0x00);
        packet.resize(packet.size() + stuffing - 2, 0xFF);
    }
    Append(packet, payload);
    return packet;
}

/// A map that names a video stream (0xE0 unless `videoId` says otherwise) and 0xC0, with `programInfo` as its
/// program descriptors.
inline Bytes StreamMap(uint8_t videoType, uint8_t audioType, ByteView programInfo = {}, ByteView videoInfo = {},
                       ByteView audioInfo = {}, uint8_t videoId = 0xE0)
{
    Bytes entries = {videoType, videoId, uint8_t(videoInfo.size() >> 8), uint8_t(videoInfo.size())};
    Append(entries, videoInfo);
    Append(entries, Bytes{audioType, 0xC0, uint8_t(audioInfo.size() >> 8), uint8_t(audioInfo.size())});
    Append(entries, audioInfo);
    Bytes body = {0x80, 0x01, uint8_t(programInfo.size() >> 8), uint8_t(programInfo.size())};
    Append(body, programInfo);
    Append(body, Bytes{uint8_t(entries.size() >> 8), uint8_t(entries.size())});
    Append(body, entries);
    Append(body, Bytes(4, 0)); // the product's writers leave the CRC zero
    Bytes map = Hex("00 00 01 BC");
    map.push_back(uint8_t(body.size() >> 8));
    map.push_back(uint8_t(body.size()));
    Append(map, body);
    return map;
}

} // namespace Korvel::Sievra::Testing
