#include "NalUnit.h"

#include "common/Scan.h"

#include <algorithm>

namespace Korvel::Sievra {

size_t SkipStartCode(ByteView unit)
{
    size_t at = 0;
    while (at < unit.size() && unit[at] == 0)
        ++at;
    return at >= 2 && at < unit.size() && unit[at] == 1 ? at + 1 : 0;
}

size_t RemoveEmulationPrevention(ByteView payload, std::span<uint8_t> out)
{
    // Runs between emulation prevention bytes are copied whole. A 03 counts only after two zeros that follow the
    // last one removed, so each search starts just after it.
    static constexpr uint8_t kEmulation[] = {0, 0, 3};
    size_t written = 0;
    for (size_t at = 0; at < payload.size() && written < out.size();) {
        const size_t found = FindBytes(payload, kEmulation, at);
        const size_t end = found == kNotFound ? payload.size() : found + 2;
        const size_t take = std::min(end - at, out.size() - written);
        CopyBytes(out.data() + written, payload.subspan(at, take));
        written += take;
        at = end + 1;
    }
    return written;
}

} // namespace Korvel::Sievra
