/*
 * Steps through the chunks of one parent, in the box layout (big-endian size, then tag) or the
 * little-endian layout with the tag first. Each call to Next reads a header, takes the body and
 * leaves the reader at the next sibling; a malformed header or an overlong body is reported
 * through Stop.
 */
#include "common/ChunkWalker.h"

namespace Korvel {

std::optional<Chunk> ChunkWalker::Next()
{
    if (!Ok() || m_in.Remaining() == 0)
        return std::nullopt;
    Chunk chunk;
    chunk.offset = m_in.Position();
    chunk.depth = m_depth;
    uint64_t bodySize = 0;
    if (m_layout == ChunkLayout::Box) {
        const uint32_t size = m_in.U32BE();
        chunk.tag = m_in.FourCC();
        chunk.headerSize = 8;
        uint64_t total = size;
        // A box size counts its header. Size 1 means that a 64-bit size follows the tag, and 0
        // that the box runs to the parent's end.
        if (size == 1) {
            total = m_in.U64BE();
            chunk.headerSize = 16;
        } else if (size == 0) {
            total = chunk.headerSize + m_in.Remaining();
        }
        if (!m_in.Ok()) {
            Stop(ChunkFault::CutHeader);
            return std::nullopt;
        }
        // Without this test the subtraction below would wrap round to a huge body size.
        if (total < chunk.headerSize) {
            Stop(ChunkFault::BelowHeader);
            return std::nullopt;
        }
        bodySize = total - chunk.headerSize;
    } else {
        chunk.tag = m_in.FourCC();
        bodySize = m_in.U32LE();
        chunk.headerSize = 8;
        if (!m_in.Ok()) {
            Stop(ChunkFault::CutHeader);
            return std::nullopt;
        }
    }
    chunk.size = chunk.headerSize + bodySize;
    // The chunk is still returned with the bytes there are; its `size` keeps the declared length,
    // so it exceeds header plus body.
    if (bodySize > m_in.Remaining()) {
        chunk.body = m_in.Take(m_in.Remaining());
        chunk.cut = true;
        Stop(ChunkFault::PastParent);
        return chunk;
    }
    chunk.body = m_in.Take(bodySize);
    // A pad byte that the parent's end leaves out is forgiven: writers drop it at the very end.
    if (m_layout == ChunkLayout::Riff && (bodySize & 1) && m_in.Remaining())
        m_in.Skip(1);
    return chunk;
}

// Chunks passed over are consumed, so a later call searches only what follows the last match.
std::optional<Chunk> ChunkWalker::Find(uint32_t tag)
{
    while (std::optional<Chunk> chunk = Next())
        if (chunk->tag == tag)
            return chunk;
    return std::nullopt;
}

} // namespace Korvel
