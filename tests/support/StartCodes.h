// The start codes of an Annex-B payload, found byte by byte: the truth that the analyzers' unit tables are held to.
#pragma once

#include "common/Bytes.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Korvel::Testing {

/// Each 00 00 01 of a frame, as offset and code length: a zero in front within the frame makes it a four-byte code.
std::vector<std::pair<uint32_t, uint32_t>> StartCodesOf(ByteView frame);

} // namespace Korvel::Testing
