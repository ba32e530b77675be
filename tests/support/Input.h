// Writing down, cutting up and damaging test input.
#pragma once

#include "common/Bytes.h"

#include <initializer_list>
#include <string>

namespace Korvel::Testing {

/// Hex("00 00 01 BA") is those four bytes. White space is ignored.
Bytes Hex(std::string_view digits);
/// The reverse, in capitals with a space between the bytes.
std::string ToHex(ByteView bytes);

Bytes Copy(ByteView bytes);
Bytes Join(std::initializer_list<ByteView> parts);
Bytes Join(const std::vector<Bytes>& parts);

/// Pieces of `size` bytes, each in an allocation of its own so that the sanitizer sees an overrun.
std::vector<Bytes> Pieces(ByteView bytes, size_t size);

/// The same bytes for the same seed.
Bytes RandomBytes(size_t size, uint32_t seed = 1);

/// A copy with flipped bits, runs of 00 or FF and missing ranges, and for some seeds a cut end.
Bytes Damaged(ByteView bytes, uint32_t seed);

} // namespace Korvel::Testing
