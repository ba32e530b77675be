/*
 * Serialises EBML elements into a ByteWriter: an ID, a size as a variable-size integer, then the
 * data. Where the size can be known first, the data is built in a writer of its own and passed to
 * WriteBytes; where it cannot, BeginMaster reserves an 8-byte size and EndMaster fills it in
 * afterwards. The element classes rest on these helpers. The byte counts of Info and the SeekHead
 * area serve as fixed file positions in the packet writer, so a changed field width here moves
 * what follows there.
 */
#include "MkvElements.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace Korvel::Wrapton::Mkv {
namespace {

/// Seconds from 1970-01-01 to 2001-01-01, the origin of Matroska dates.
constexpr int64_t kMatroskaEpoch = 978307200;
// These 13 characters cost 16 bytes in each of the two elements that carry them, part of the 62
// bytes that Info must have; another length would shift the place of the tracks.
constexpr char kApplication[] = "Lavf55.33.100";

} // namespace

Vint EncodeVint(uint64_t value)
{
    Vint vint;
    vint.length = 1;
    // Each byte adds 7 value bits, and the all-ones pattern is passed over because EBML reserves
    // it for an unknown size: 126 becomes FE, but 127 takes two bytes, 40 7F. Widening ends at 8
    // bytes, so the value must stay below 2^56 - 1.
    while (vint.length < 8 && value >= (uint64_t(1) << (7 * vint.length)) - 1)
        ++vint.length;
    const uint64_t coded = (uint64_t(1) << (7 * vint.length)) | value;
    for (uint32_t i = 0; i < vint.length; ++i)
        vint.bytes[i] = uint8_t(coded >> (8 * (vint.length - 1 - i)));
    return vint;
}

Vint EncodeVint8(uint64_t value)
{
    Vint vint;
    vint.length = 8;
    // The value has to stay below 2^56, or it would run into the marker bit.
    StoreU64BE(vint.bytes.data(), (uint64_t(1) << 56) | value);
    return vint;
}

void WriteId(ByteWriter& out, uint32_t id)
{
    if (id > 0xFFFFFF)
        out.U32BE(id);
    else if (id > 0xFFFF)
        out.U24BE(id);
    else if (id > 0xFF)
        out.U16BE(uint16_t(id));
    else
        out.U8(uint8_t(id));
}

void WriteUInt(ByteWriter& out, uint32_t id, uint64_t value, uint32_t minBytes)
{
    uint32_t bytes = minBytes;
    // Small values keep minBytes, leading zeros included, which makes element sizes predictable.
    // From 1 the width goes to 2, 4 and 8, so 70000 takes 4 bytes; the test against 8 also ends
    // the loop before a shift by 64.
    while (bytes < 8 && value >> (8 * bytes) != 0)
        bytes = bytes < 2 ? 2 : bytes * 2;
    WriteId(out, id);
    out.Write(EncodeVint(bytes).View());
    for (uint32_t i = bytes; i-- > 0;)
        out.U8(uint8_t(value >> (8 * i)));
}

void WriteFloat(ByteWriter& out, uint32_t id, double value)
{
    WriteId(out, id);
    out.Write(EncodeVint(8).View());
    out.U64BE(std::bit_cast<uint64_t>(value));
}

void WriteBytes(ByteWriter& out, uint32_t id, ByteView bytes)
{
    WriteId(out, id);
    out.Write(EncodeVint(bytes.size()).View());
    out.Write(bytes);
}

size_t BeginMaster(ByteWriter& out, uint32_t id)
{
    WriteId(out, id);
    const size_t at = out.Size();
    out.Write(EncodeVint8(0).View());
    return at;
}

void EndMaster(ByteWriter& out, size_t sizeAt)
{
    // The size field's own 8 bytes do not count. Masters can nest as long as each is ended with
    // its own offset.
    const Vint size = EncodeVint8(out.Size() - sizeAt - 8);
    std::copy_n(size.bytes.data(), 8, out.Data() + sizeAt);
}

void WriteVoid(ByteWriter& out, uint64_t total)
{
    out.U8(uint8_t(kIdVoid));
    // The 9 is one byte of ID and eight of size; a smaller total would wrap round in the unsigned
    // subtraction.
    out.Write(EncodeVint8(total - 9).View());
    out.Zeros(total - 9);
}

void WriteEbmlHeader(ByteWriter& out)
{
    const size_t at = BeginMaster(out, kIdEbml);
    WriteUInt(out, 0x4286, 1); // EBMLVersion
    WriteUInt(out, 0x42F7, 1); // EBMLReadVersion
    WriteUInt(out, 0x42F2, 4); // EBMLMaxIDLength
    WriteUInt(out, 0x42F3, 8); // EBMLMaxSizeLength
    WriteBytes(out, 0x4282, AsBytes(std::string_view("matroska")));
    WriteUInt(out, 0x4287, 4); // DocTypeVersion
    WriteUInt(out, 0x4285, 2); // DocTypeReadVersion
    EndMaster(out, at);
}

size_t CBasicatom::Write(ByteWriter& out)
{
    const size_t header = WriteHeader(out);
    return header + WriteData(out);
}

size_t CSegInfo::Write(ByteWriter& out)
{
    const size_t start = out.Size();
    const size_t at = BeginMaster(out, kIdInfo);
    WriteUInt(out, 0x2AD7B1, 1000000, 3); // TimecodeScale: milliseconds
    WriteId(out, 0x4461);                 // DateUTC
    out.Write(EncodeVint(8).View());
    // Signed nanoseconds: one second past the origin gives 1000000000, and an earlier time gives a
    // negative date in two's complement.
    out.U64BE(uint64_t((m_unixTime - kMatroskaEpoch) * 1000000000));
    const ByteView application = AsBytes(std::string_view(kApplication));
    WriteBytes(out, 0x4D80, application); // MuxingApp
    WriteBytes(out, 0x5741, application); // WritingApp
    EndMaster(out, at);
    return out.Size() - start;
}

void CMetaseekBox::Input(uint64_t info, uint64_t tracks, uint64_t cues)
{
    m_positions = {info, tracks, cues};
}

size_t CMetaseekBox::WriteData(ByteWriter& out)
{
    const size_t start = out.Size();
    const uint32_t ids[3] = {kIdInfo, kIdTracks, kIdCues};
    for (size_t i = 0; i < 3; ++i) {
        ByteWriter seek;
        WriteId(seek, kIdSeekId);
        seek.Write(EncodeVint(4).View());
        seek.U32BE(ids[i]);
        WriteUInt(seek, kIdSeekPosition, m_positions[i], 4);
        WriteBytes(out, kIdSeek, seek.View()); // 17 bytes: the size in one
    }
    return out.Size() - start;
}

size_t CMetaseekBox::Write(ByteWriter& out)
{
    const size_t start = out.Size();
    ByteWriter entries;
    WriteData(entries);
    WriteBytes(out, kIdSeekHead, entries.View());
    // The Void takes whatever the entries leave: a position beyond 32 bits makes its entry 4 bytes
    // longer and the Void 440 bytes instead of 444, so Info stays in place.
    WriteVoid(out, kRoom - (out.Size() - start));
    return out.Size() - start;
}

void CTracks::Init(const MkvTrackHeader& header)
{
    m_header = header;
    m_codecId.assign(header.codecId.begin(), header.codecId.end());
    m_codecPrivate.assign(header.codecPrivate.begin(), header.codecPrivate.end());
}

size_t CTracks::WriteHeader(ByteWriter& out)
{
    const size_t start = out.Size();
    // The offset can be dropped because it is 4 in a writer that starts empty, as the caller's
    // must.
    BeginMaster(out, kIdTracks);
    return out.Size() - start;
}

size_t CTracks::WriteData(ByteWriter& out)
{
    const size_t start = out.Size();
    const size_t at = BeginMaster(out, kIdTrackEntry);
    const MkvTrackHeader& track = m_header;
    WriteUInt(out, 0xD7, track.number);   // TrackNumber
    WriteUInt(out, 0x73C5, track.number); // TrackUID
    if (track.type == 2)
        WriteUInt(out, 0x9C, 0);      // FlagLacing
    WriteUInt(out, 0x83, track.type); // TrackType
    WriteBytes(out, 0x86, m_codecId); // CodecID
    // Nanoseconds per picture: a rate of 25 gives 40000000. A rate of 0 leaves the element out and
    // avoids the division.
    if (track.type == 1 && track.frameRate != 0)
        WriteUInt(out, 0x23E383, 1000000000 / track.frameRate, 4); // DefaultDuration
    WriteBytes(out, 0x22B59C, AsBytes(std::string_view("und")));   // Language
    if (track.type == 2 || !m_codecPrivate.empty())
        WriteBytes(out, 0x63A2, m_codecPrivate); // CodecPrivate
    ByteWriter settings;
    if (track.type == 1) {
        WriteUInt(settings, 0xB0, track.width, 2);  // PixelWidth
        WriteUInt(settings, 0xBA, track.height, 2); // PixelHeight
        WriteBytes(out, 0xE0, settings.View());     // Video
    } else {
        WriteFloat(settings, 0xB5, track.samplingFrequency); // SamplingFrequency
        WriteUInt(settings, 0x9F, track.channels);           // Channels
        WriteUInt(settings, 0x6264, track.bitDepth);         // BitDepth
        WriteBytes(out, 0xE1, settings.View());              // Audio
    }
    EndMaster(out, at);
    return out.Size() - start;
}

size_t CClusters::WriteHeader(ByteWriter& out)
{
    WriteId(out, kIdCluster);
    return 4;
}

size_t CClusters::WriteData(ByteWriter& out)
{
    const size_t start = out.Size();
    WriteId(out, kIdSimpleBlock);
    // The 4 stands for the track, timecode and flag bytes ahead of the payload: 1000 payload bytes
    // give a size of 1004, coded in two bytes, and a head of 7.
    out.Write(EncodeVint(m_block.payloadLength + 4).View());
    // The track number is a one-byte variable-size integer itself, so it must lie between 1 and
    // 126.
    out.U8(0x80 | m_block.track);
    out.U16BE(uint16_t(m_block.timecode));
    out.U8(m_block.key ? 0x80 : 0x00);
    return out.Size() - start;
}

} // namespace Korvel::Wrapton::Mkv
