// The elementary-stream parser of a video encode type, for the container analyzers.
#pragma once

#include "ESParse/ESParser.h"

#include <memory>

namespace Korvel::Sievra {

/// Null for an encode type without a parser, and when there is no memory.
std::unique_ptr<CESParser> CreateVideoParser(uint32_t encodeType);

} // namespace Korvel::Sievra
