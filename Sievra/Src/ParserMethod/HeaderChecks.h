// The small header checks that stream-type detection needs of formats whose analyzers live elsewhere. Each is the
// whole test that detection relies on; the analyzer of the format takes it over as its own when it arrives.
#pragma once

#include <cstdint>

namespace Korvel::Sievra {

constexpr uint32_t kNativeHeaderSize = 24;

/// The 24-byte frame header of the native format (KVAV, QBAV, ZRAV): a known frame kind in byte 4, a length at 12
/// within 0..0xA00000, and byte 23 the low byte of the sum of bytes 0..22. The wrapped variant (PNAV) has the same
/// header test.
bool IsValidNativeHeader(const uint8_t* header);
bool IsValidWrappedNativeHeader(const uint8_t* header);

constexpr uint32_t kGroupHeaderSize = 48;
constexpr uint32_t kBlockHeaderSize = 20;

/// The 48-byte group header of the private stream format of stream type 144, read as little-endian words. Sets
/// `width` and `height` from the header when it carries them (and leaves them otherwise), for the block check.
bool IsPrivateStreamGroupHeader(const uint8_t* header, uint32_t* width, uint32_t* height);
/// The 20-byte block header that follows a group header of that format.
bool IsPrivateStreamBlockHeader(const uint8_t* header, uint32_t width, uint32_t height);

} // namespace Korvel::Sievra
