#include "MkvElements.h"

#include <bit>
#include <utility>

namespace Korvel::Wrapton::Mkv {
namespace {

/// Seconds from 1970-01-01 to 2001-01-01, the origin of Matroska dates.
constexpr int64_t kMatroskaEpoch = 978307200;
constexpr char kApplication[] = "Lavf55.33.100";

} // namespace

void WriteSize(ByteWriter& out, uint64_t size)
{
    uint32_t length = 1;
    while (length < 8 && size >= (uint64_t(1) << (7 * length)) - 1)
        ++length;
    const uint64_t coded = (uint64_t(1) << (7 * length)) | size;
    for (uint32_t i = length; i-- > 0;)
        out.U8(uint8_t(coded >> (8 * i)));
}

void StoreSize8(uint8_t* to, uint64_t size)
{
    StoreU64BE(to, (uint64_t(1) << 56) | size);
}

void WriteSize8(ByteWriter& out, uint64_t size)
{
    StoreSize8(out.Extend(8), size);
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
    while (bytes < 8 && value >> (8 * bytes) != 0)
        bytes = bytes < 2 ? 2 : bytes * 2;
    WriteId(out, id);
    WriteSize(out, bytes);
    for (uint32_t i = bytes; i-- > 0;)
        out.U8(uint8_t(value >> (8 * i)));
}

void WriteFloat(ByteWriter& out, uint32_t id, double value)
{
    WriteId(out, id);
    WriteSize(out, 8);
    out.U64BE(std::bit_cast<uint64_t>(value));
}

void WriteBytes(ByteWriter& out, uint32_t id, ByteView bytes)
{
    WriteId(out, id);
    WriteSize(out, bytes.size());
    out.Write(bytes);
}

size_t BeginMaster(ByteWriter& out, uint32_t id)
{
    WriteId(out, id);
    const size_t at = out.Size();
    WriteSize8(out, 0);
    return at;
}

void EndMaster(ByteWriter& out, size_t sizeAt)
{
    StoreSize8(out.Data() + sizeAt, out.Size() - sizeAt - 8);
}

void WriteVoid(ByteWriter& out, uint64_t total)
{
    out.U8(uint8_t(kIdVoid));
    WriteSize8(out, total - 9);
    out.Zeros(total - 9);
}

void WriteSeekHead(ByteWriter& out, uint64_t info, uint64_t tracks, uint64_t cues, uint64_t room)
{
    const size_t start = out.Size();
    ByteWriter entries;
    for (const auto& [id, position] :
         {std::pair{kIdInfo, info}, std::pair{kIdTracks, tracks}, std::pair{kIdCues, cues}}) {
        ByteWriter seek;
        WriteId(seek, kIdSeekId);
        WriteSize(seek, 4);
        seek.U32BE(id);
        WriteUInt(seek, kIdSeekPosition, position, 4);
        WriteBytes(entries, kIdSeek, seek.View()); // 17 bytes: the size in one
    }
    WriteBytes(out, kIdSeekHead, entries.View());
    WriteVoid(out, room - (out.Size() - start));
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

void WriteInfo(ByteWriter& out, int64_t unixTime)
{
    const size_t at = BeginMaster(out, kIdInfo);
    WriteUInt(out, 0x2AD7B1, 1000000, 3); // TimecodeScale: milliseconds
    WriteId(out, 0x4461);                 // DateUTC
    WriteSize(out, 8);
    out.U64BE(uint64_t((unixTime - kMatroskaEpoch) * 1000000000));
    const ByteView application = AsBytes(std::string_view(kApplication));
    WriteBytes(out, 0x4D80, application); // MuxingApp
    WriteBytes(out, 0x5741, application); // WritingApp
    EndMaster(out, at);
}

} // namespace Korvel::Wrapton::Mkv
