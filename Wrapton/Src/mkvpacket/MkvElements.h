// Builders of the Matroska elements that the writer needs: EBML variable-size integers, unsigned and float
// elements, and the element family rooted in CBasicatom (Info, SeekHead, Tracks and their entries, clusters and
// their blocks). Element IDs are written with their marker bits; multi-byte values are big-endian.
#pragma once

#include "common/ByteWriter.h"

#include <array>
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

/// An EBML variable-size integer: the value behind its length marker.
struct Vint {
    std::array<uint8_t, 8> bytes = {};
    uint32_t length = 0;

    ByteView View() const { return {bytes.data(), length}; }
};

/// In the fewest bytes (1 to 8) that hold the value; the all-ones patterns are never produced.
Vint EncodeVint(uint64_t value);
/// The 8-byte form, for sizes written before their value is known: 0x01 and the value in 7 bytes.
Vint EncodeVint8(uint64_t value);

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

/// The EBML header of a Matroska file: 47 bytes.
void WriteEbmlHeader(ByteWriter& out);

/// The base of the element builders: an element is written as its head, then its data.
class CBasicatom {
public:
    virtual ~CBasicatom() = default;
    /// WriteHeader, then WriteData; the number of bytes built.
    virtual size_t Write(ByteWriter& out);
    virtual uint64_t GetSize() const { return m_totalSize; }
    virtual size_t WriteHeader(ByteWriter&) { return 0; }
    virtual size_t WriteData(ByteWriter&) { return 0; }

protected:
    uint64_t m_totalSize = 0;
};

/// Info: the timecode scale of 1 ms, the date and the application: 62 bytes.
class CSegInfo final : public CBasicatom {
public:
    explicit CSegInfo(int64_t unixTime) : m_unixTime(unixTime) { m_totalSize = 62; }
    size_t Write(ByteWriter& out) override;

private:
    int64_t m_unixTime;
};

/// The SeekHead with the positions of Info, Tracks and Cues from the Segment data start, and the Void that fills
/// the room kept for it: 56 and 444 bytes while the positions fit in 4 bytes.
class CMetaseekBox final : public CBasicatom {
public:
    static constexpr uint64_t kRoom = 500;

    CMetaseekBox() { m_totalSize = kRoom; }
    void Input(uint64_t info, uint64_t tracks, uint64_t cues);
    size_t Write(ByteWriter& out) override;
    /// The three Seek entries, 17 bytes each.
    size_t WriteData(ByteWriter& out) override;

private:
    std::array<uint64_t, 3> m_positions = {};
};

/// What a TrackEntry says of its track.
struct MkvTrackHeader {
    uint32_t number = 0;
    uint32_t type = 0; ///< 1 video, 2 audio
    std::string_view codecId;
    ByteView codecPrivate;
    // Video.
    uint32_t frameRate = 0;
    uint32_t width = 0, height = 0;
    // Audio.
    uint32_t channels = 0, bitDepth = 0;
    double samplingFrequency = 0;
};

/// The head of the Tracks element (WriteHeader), or one TrackEntry (Init, then WriteData).
class CTracks final : public CBasicatom {
public:
    void Init(const MkvTrackHeader& header);
    /// The Tracks ID and an 8-byte size, patched by EndMaster at 4 bytes in.
    size_t WriteHeader(ByteWriter& out) override;
    size_t WriteData(ByteWriter& out) override;

private:
    MkvTrackHeader m_header;
    Bytes m_codecId, m_codecPrivate; ///< Copies: the header's views need not outlive Init.
};

/// What goes into a SimpleBlock's head.
struct MkvBlockData {
    uint8_t track = 0;
    int16_t timecode = 0; ///< From the cluster's.
    bool key = false;
    uint64_t payloadLength = 0;
};

/// The Cluster ID (WriteHeader), or the head of one SimpleBlock (Input, then WriteData): its ID, size, track,
/// relative timecode and flags. The payload follows from where it lies, uncopied.
class CClusters final : public CBasicatom {
public:
    size_t WriteHeader(ByteWriter& out) override;
    void Input(const MkvBlockData& block) { m_block = block; }
    size_t WriteData(ByteWriter& out) override;

private:
    MkvBlockData m_block;
};

} // namespace Korvel::Wrapton::Mkv
