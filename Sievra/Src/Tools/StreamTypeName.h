// The names by which callers choose a source format.
#pragma once

#include <cstdint>
#include <string_view>

namespace Korvel::Sievra {

/// The stream type named exactly (case and all) by `name`; 0, which leaves the type to detection, for "UNKNOWN" and
/// for any name not in the table.
uint32_t GetStreamTypeByName(std::string_view name);

} // namespace Korvel::Sievra
