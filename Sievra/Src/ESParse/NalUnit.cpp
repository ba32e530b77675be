#include "NalUnit.h"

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
    size_t written = 0;
    unsigned zeros = 0;
    for (size_t at = 0; at < payload.size() && written < out.size(); ++at) {
        const uint8_t byte = payload[at];
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out[written++] = byte;
    }
    return written;
}

} // namespace Korvel::Sievra
