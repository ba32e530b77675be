// The searches for start codes and sync words that every format shares. All of them look at many bytes at a time,
// return the offset of the first match that lies wholly in `bytes` at or after `from`, and kNotFound without one.
#pragma once

#include "common/Bytes.h"

namespace Korvel {

constexpr size_t kNotFound = SIZE_MAX;

/// Finds 00 00 01. For a four-byte start code, that is its second byte.
size_t FindStartCode(ByteView bytes, size_t from = 0);

size_t FindByte(ByteView bytes, uint8_t value, size_t from = 0);

size_t FindBytes(ByteView bytes, ByteView pattern, size_t from = 0);

inline size_t FindBytes(ByteView bytes, std::string_view pattern, size_t from = 0)
{
    return FindBytes(bytes, AsBytes(pattern), from);
}

/// Four bytes in stream order, of which the bits in `mask` count.
struct SyncCode {
    uint32_t value = 0;
    uint32_t mask = 0xFFFFFFFF;

    constexpr bool Matches(uint32_t code) const { return (code & mask) == value; }
};

/// 00 00 01 and any fourth byte.
constexpr SyncCode kAnyStartCode = {0x00000100, 0xFFFFFF00};

/// Finds four bytes that match one of `codes`.
size_t FindSyncCode(ByteView bytes, std::span<const SyncCode> codes, size_t from = 0);

inline size_t FindSyncCode(ByteView bytes, SyncCode code, size_t from = 0)
{
    return FindSyncCode(bytes, {&code, 1}, from);
}

} // namespace Korvel
