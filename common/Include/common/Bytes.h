// Views of bytes, and integers in a given byte order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace Korvel {

using ByteView = std::span<const uint8_t>;
using MutableByteView = std::span<uint8_t>;
using Bytes = std::vector<uint8_t>;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

/// The part of `bytes` from `offset` on, at most `length` long. Unlike subspan(), it never leaves `bytes`.
template <typename T>
constexpr std::span<T> Slice(std::span<T> bytes, size_t offset, size_t length = SIZE_MAX)
{
    offset = std::min(offset, bytes.size());
    return bytes.subspan(offset, std::min(length, bytes.size() - offset));
}

inline ByteView AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view AsText(ByteView bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline bool StartsWith(ByteView bytes, ByteView prefix)
{
    return AsText(bytes).starts_with(AsText(prefix));
}

inline bool StartsWith(ByteView bytes, std::string_view prefix)
{
    return AsText(bytes).starts_with(prefix);
}

inline void Append(Bytes& to, ByteView bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

/// Copies `bytes` to `to`, which has room for them, and returns the end of the copy. An empty view may be null.
inline uint8_t* CopyBytes(uint8_t* to, ByteView bytes)
{
    if (!bytes.empty())
        std::memcpy(to, bytes.data(), bytes.size());
    return to + bytes.size();
}

/// Four characters as the number that reading them in stream order, high byte first, gives.
constexpr uint32_t FourCC(const char (&tag)[5])
{
    return uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 | uint32_t(uint8_t(tag[2])) << 8 |
           uint32_t(uint8_t(tag[3]));
}

// Unchecked loads and stores, for bytes that are known to be there. Anything else goes through ByteReader.
// clang-format off
constexpr uint16_t LoadU16BE(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
constexpr uint16_t LoadU16LE(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }
constexpr uint32_t LoadU24BE(const uint8_t* p) { return uint32_t(p[0]) << 16 | LoadU16BE(p + 1); }
constexpr uint32_t LoadU24LE(const uint8_t* p) { return uint32_t(p[2]) << 16 | LoadU16LE(p); }
constexpr uint32_t LoadU32BE(const uint8_t* p) { return uint32_t(LoadU16BE(p)) << 16 | LoadU16BE(p + 2); }
constexpr uint32_t LoadU32LE(const uint8_t* p) { return uint32_t(LoadU16LE(p + 2)) << 16 | LoadU16LE(p); }
constexpr uint64_t LoadU64BE(const uint8_t* p) { return uint64_t(LoadU32BE(p)) << 32 | LoadU32BE(p + 4); }
constexpr uint64_t LoadU64LE(const uint8_t* p) { return uint64_t(LoadU32LE(p + 4)) << 32 | LoadU32LE(p); }

constexpr void StoreU16BE(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
constexpr void StoreU16LE(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
constexpr void StoreU24BE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 16); StoreU16BE(p + 1, uint16_t(v)); }
constexpr void StoreU24LE(uint8_t* p, uint32_t v) { StoreU16LE(p, uint16_t(v)); p[2] = uint8_t(v >> 16); }
constexpr void StoreU32BE(uint8_t* p, uint32_t v) { StoreU16BE(p, uint16_t(v >> 16)); StoreU16BE(p + 2, uint16_t(v)); }
constexpr void StoreU32LE(uint8_t* p, uint32_t v) { StoreU16LE(p, uint16_t(v)); StoreU16LE(p + 2, uint16_t(v >> 16)); }
constexpr void StoreU64BE(uint8_t* p, uint64_t v) { StoreU32BE(p, uint32_t(v >> 32)); StoreU32BE(p + 4, uint32_t(v)); }
constexpr void StoreU64LE(uint8_t* p, uint64_t v) { StoreU32LE(p, uint32_t(v)); StoreU32LE(p + 4, uint32_t(v >> 32)); }
// clang-format on

} // namespace Korvel
