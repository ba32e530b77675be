// What the start-code codecs share: finding units and reading their payload without emulation prevention bytes.
#pragma once

#include "common/Bytes.h"

#include <span>

namespace Korvel::Sievra {

/// The offset just after the start code (00 00 01, after any number of zeros) that `unit` begins with, or 0 when
/// it begins with none.
size_t SkipStartCode(ByteView unit);

/// Copies `payload` into `out` without its emulation prevention bytes (the 03 of every 00 00 03), as far as `out`
/// has room; returns the count copied.
size_t RemoveEmulationPrevention(ByteView payload, std::span<uint8_t> out);

} // namespace Korvel::Sievra
