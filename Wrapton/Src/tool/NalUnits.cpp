#include "NalUnits.h"

#include "common/Scan.h"

namespace Korvel::Wrapton {

size_t NalWalker::FindStart(size_t from) const
{
    // Only codes that begin before the last three bytes count.
    const size_t limit = m_stream.size() < 4 ? 0 : m_stream.size() - 3;
    const size_t found = FindStartCode(m_stream, from);
    if (found == kNotFound || from >= limit)
        return m_stream.size();
    if (found > from && m_stream[found - 1] == 0 && found - 1 < limit)
        return found - 1;
    return found < limit ? found : m_stream.size();
}

bool NalWalker::Next(ByteView& unit)
{
    if (m_next >= m_stream.size())
        return false;
    const bool longCode = m_stream[m_next + 2] == 0;
    const size_t begin = m_next + (longCode ? 4 : 3);
    const size_t end = FindStart(m_next + 3);
    unit = m_stream.subspan(begin, std::max(end, begin) - begin);
    m_next = end;
    return true;
}

size_t RemoveEmulationPrevention(ByteView in, uint8_t* out, size_t capacity)
{
    size_t written = 0;
    for (size_t i = 0; i < in.size() && written < capacity;) {
        if (i + 2 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 3) {
            out[written++] = 0;
            if (written < capacity)
                out[written++] = 0;
            i += 3;
        } else {
            out[written++] = in[i++];
        }
    }
    return written;
}

int32_t ConvertNalsToLengthPrefixed(ByteView stream, uint8_t* out, uint32_t capacity)
{
    if (!out || capacity == 0)
        return -1;
    NalWalker walker(stream);
    uint64_t written = 0;
    for (ByteView unit; walker.Next(unit);) {
        if (written + unit.size() + 4 > capacity)
            break;
        StoreU32BE(out + written, uint32_t(unit.size()));
        CopyBytes(out + written + 4, unit);
        written += unit.size() + 4;
    }
    return int32_t(written);
}

size_t LengthPrefixedSize(ByteView stream)
{
    NalWalker walker(stream);
    size_t size = 0;
    for (ByteView unit; walker.Next(unit);)
        size += unit.size() + 4;
    return size;
}

} // namespace Korvel::Wrapton
