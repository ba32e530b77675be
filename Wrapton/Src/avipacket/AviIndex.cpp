/*
 * Builds the indexes as bytes, bringing their size and count fields up to date with each entry, so
 * that they can be output at any moment. The standard and legacy indexes grow, while a super index
 * fills a fixed place.
 */
#include "AviIndex.h"

namespace Korvel::Wrapton::Avi {
namespace {

uint32_t ChunkIdOf(uint32_t stream)
{
    return stream == kVideoStream ? FourCC("00dc") : FourCC("01wb");
}

} // namespace

void CAviStdIndex::Init(uint32_t stream, uint64_t baseOffset)
{
    m_bytes.Clear();
    m_count = 0;
    m_bytes.FourCC(stream == kVideoStream ? "ix00" : "ix01");
    m_bytes.U32LE(kStdIndexHeaderSize - 8);
    m_bytes.U16LE(2); // longs per entry
    m_bytes.U8(0);    // sub type
    m_bytes.U8(1);    // index of chunks
    m_bytes.U32LE(0);
    m_bytes.U32BE(ChunkIdOf(stream));
    m_bytes.U64LE(baseOffset);
    m_bytes.U32LE(0);
}

void CAviStdIndex::Add(uint32_t offset, uint32_t size)
{
    m_bytes.U32LE(offset);
    m_bytes.U32LE(size);
    ++m_count;
    // The size leaves out the 8-byte chunk head: one entry makes 40 bytes and records 32.
    m_bytes.PatchU32LE(4, uint32_t(m_bytes.Size() - 8));
    m_bytes.PatchU32LE(12, m_count);
}

CAviIdx1::CAviIdx1()
{
    m_bytes.FourCC("idx1");
    m_bytes.U32LE(0);
}

// The packet writer passes the offset of the chunk's head here, but that of its payload to
// CAviStdIndex.
void CAviIdx1::Add(uint32_t chunkId, uint32_t flags, uint32_t offset, uint32_t size)
{
    m_bytes.U32BE(chunkId);
    m_bytes.U32LE(flags);
    m_bytes.U32LE(offset);
    m_bytes.U32LE(size);
    m_bytes.PatchU32LE(4, uint32_t(m_bytes.Size() - 8));
}

void CAviSuperIndex::Init(uint32_t chunkId)
{
    std::fill(std::begin(m_place), std::end(m_place), uint8_t{0});
    m_count = 0;
    StoreU32BE(m_place, FourCC("JUNK"));
    StoreU32LE(m_place + 4, kSuperIndexPlaceSize - 8);
    StoreU16LE(m_place + 8, 4); // longs per entry
    StoreU32BE(m_place + 16, chunkId);
}

bool CAviSuperIndex::Add(uint64_t offset, uint32_t size, uint32_t duration)
{
    if (m_count == kMaxSuperIndexEntries)
        return false;
    uint8_t* entry = m_place + 32 + 16 * m_count;
    StoreU64LE(entry, offset);
    StoreU32LE(entry + 8, size);
    StoreU32LE(entry + 12, duration);
    ++m_count;
    // The recorded size is 1024 under either name, so readers skip the whole place until it holds
    // an entry.
    StoreU32BE(m_place, FourCC("indx"));
    StoreU32LE(m_place + 12, m_count);
    return true;
}

} // namespace Korvel::Wrapton::Avi
