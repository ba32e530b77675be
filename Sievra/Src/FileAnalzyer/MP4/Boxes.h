// How the MP4 readers find boxes: always by walking a parent's children by their sizes, bounded to the parent's
// body, never by looking for a type's bytes (which a payload, a name or a reordered box could hold anywhere).
#pragma once

#include "common/ChunkWalker.h"

#include <optional>

namespace Korvel::Sievra {

/// The box whose header starts at the first of `bytes`. Its body is cut to the bytes there when its size reaches
/// further (`cut`); nothing when not even its header is whole.
inline std::optional<Chunk> BoxAt(ByteView bytes)
{
    return ChunkWalker(bytes, ChunkLayout::Box).Next();
}

inline std::optional<Chunk> BoxAt(const uint8_t* data, uint32_t length)
{
    return data ? BoxAt(ByteView(data, length)) : std::nullopt;
}

/// The children of `parent`, from `skip` bytes into its body on.
inline ChunkWalker ChildrenOf(const Chunk& parent, size_t skip = 0)
{
    return ChunkWalker(Slice(parent.body, skip), ChunkLayout::Box, parent.depth + 1);
}

/// The first child of `parent` of type `tag`.
inline std::optional<Chunk> FindChild(const Chunk& parent, uint32_t tag, size_t skip = 0)
{
    return ChildrenOf(parent, skip).Find(tag);
}

} // namespace Korvel::Sievra
