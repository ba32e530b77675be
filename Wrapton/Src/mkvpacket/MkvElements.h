// Builders of the Matroska elements that the writer needs: EBML sizes, unsigned and float elements, the fixed
// heads of the file, track entries and simple blocks. Element IDs are written with their marker bits.
#pragma once

#include "common/ByteWriter.h"

#include <cstdint>
#include <string_view>

namespace Korvel::Wrapton::Mkv {

enum : uint32_t {
    kIdEbml = 0x1A45DFA3,
    kIdSegment = 0x18538067,
    kIdSeekHead = 0x114D9B74,
    kIdSeek = 0x4DBB,
    kIdSeekId = 0x53AB,
    kIdSeekPosition = 0x53AC,
    kIdVoid = 0xEC,
    kIdInfo = 0x1549A966,
    kIdTracks = 0x1654AE6B,
    kIdTrackEntry = 0xAE,
    kIdCluster = 0x1F43B675,
    kIdTimecode = 0xE7,
    kIdSimpleBlock = 0xA3,
    kIdCues = 0x1C53BB6B,
    kIdCuePoint = 0xBB,
    kIdCueTime = 0xB3,
    kIdCueTrackPositions = 0xB7,
    kIdCueTrack = 0xF7,
    kIdCueClusterPosition = 0xF1,
    kIdCueRelativePosition = 0xF0,
};

/// The size in the fewest bytes (1 to 8) that hold it; the all-ones patterns are never produced.
void WriteSize(ByteWriter& out, uint64_t size);
/// The 8-byte form, for sizes written before their value is known.
void WriteSize8(ByteWriter& out, uint64_t size);
void StoreSize8(uint8_t* to, uint64_t size);
void WriteId(ByteWriter& out, uint32_t id);
/// An unsigned element in `minBytes` bytes, or wider when the value needs it (2, 4 or 8 bytes).
void WriteUInt(ByteWriter& out, uint32_t id, uint64_t value, uint32_t minBytes = 1);
void WriteFloat(ByteWriter& out, uint32_t id, double value);
void WriteBytes(ByteWriter& out, uint32_t id, ByteView bytes);
/// Starts a master element with an 8-byte size; EndMaster patches it.
size_t BeginMaster(ByteWriter& out, uint32_t id);
void EndMaster(ByteWriter& out, size_t sizeAt);
/// A Void element that occupies exactly `total` bytes (at least 9).
void WriteVoid(ByteWriter& out, uint64_t total);

/// The SeekHead with the positions of Info, Tracks and Cues from the Segment data start, then a Void that fills
/// `room`: 56 bytes of seek entries and a Void of 444 in the room of 500, while the positions fit in 4 bytes.
void WriteSeekHead(ByteWriter& out, uint64_t info, uint64_t tracks, uint64_t cues, uint64_t room);

/// The EBML header of a Matroska file: 47 bytes.
void WriteEbmlHeader(ByteWriter& out);
/// Info: the timecode scale of 1 ms, the date and the application: 62 bytes.
void WriteInfo(ByteWriter& out, int64_t unixTime);

} // namespace Korvel::Wrapton::Mkv
