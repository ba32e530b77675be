// The children of a box (MP4, QuickTime) or of a RIFF list (AVI, WAV), one after the other, each bounded to the
// body of its parent.
#pragma once

#include "common/ByteReader.h"

#include <optional>

namespace Korvel {

enum class ChunkLayout : uint8_t {
    /// A big-endian 32-bit size that counts the header, then the tag; size 1 means a 64-bit size follows the tag,
    /// size 0 that the box runs to the end of its parent.
    Box,
    /// The tag, then a little-endian 32-bit size of the body alone; an odd body is followed by one pad byte.
    Riff,
};

enum class ChunkFault : uint8_t {
    None,
    /// The header itself is cut off by the end of the parent.
    CutHeader,
    /// The size reaches past the end of the parent.
    PastParent,
    /// The size is smaller than the header it belongs to.
    BelowHeader,
    /// The chunk lies deeper than kMaxChunkDepth.
    TooDeep,
};

/// Deeper nesting than any real file has: the bound keeps a crafted file from recursing without end.
constexpr uint32_t kMaxChunkDepth = 32;

struct Chunk {
    uint32_t tag = 0;
    /// Where the header starts, counted from the start of the parent's body.
    size_t offset = 0;
    uint32_t headerSize = 0;
    /// The body, without the header and without a RIFF pad byte.
    ByteView body;
    /// The header and the body as the size field counts them, which a cut chunk's parent does not hold whole.
    uint64_t size = 0;
    /// The size reached past the parent: `body` is what the parent holds of it, and the walk ends after it.
    bool cut = false;
    uint32_t depth = 0;

    /// The header and the body, as the parent holds them.
    ByteView Whole() const { return {body.data() - headerSize, headerSize + body.size()}; }
};

/// Walks the chunks of one body. Each step consumes at least a header, so a walk ends after at most
/// size / 8 steps. A fault ends the walk and stays; chunks met before it keep their place.
class ChunkWalker {
public:
    ChunkWalker(ByteView body, ChunkLayout layout, uint32_t depth = 0) : m_in(body), m_layout(layout), m_depth(depth)
    {
        if (depth > kMaxChunkDepth)
            Stop(ChunkFault::TooDeep);
    }

    /// The next chunk, or nothing at the end of the body or after a fault.
    std::optional<Chunk> Next();

    /// The children of `parent`, after the first `skip` bytes of its body (a list type, a full box's version and
    /// flags, a sample entry's fixed fields). Too deep a nesting gives a walk that ends at once with TooDeep.
    ChunkWalker Children(const Chunk& parent, size_t skip = 0) const
    {
        return ChunkWalker(Slice(parent.body, skip), m_layout, parent.depth + 1);
    }

    /// The first child with `tag`, looking at no other level.
    std::optional<Chunk> Find(uint32_t tag);

    ChunkFault Fault() const { return m_fault; }
    bool Ok() const { return m_fault == ChunkFault::None; }
    /// Where the next header would start.
    size_t Position() const { return m_in.Position(); }

private:
    void Stop(ChunkFault fault)
    {
        m_fault = fault;
        m_in.Fail();
    }

    ByteReader m_in;
    ChunkLayout m_layout;
    uint32_t m_depth;
    ChunkFault m_fault = ChunkFault::None;
};

} // namespace Korvel
