// The NAL units of an Annex-B byte stream, and the removal of emulation-prevention bytes: one scanner and one
// remover for H.264 and H.265 alike.
#pragma once

#include "common/Bytes.h"

namespace Korvel::Wrapton {

/// Walks the NAL units behind 00 00 01 and 00 00 00 01, in order. A start code in the last three bytes is not
/// one; zeros in front of a start code other than its own stay in the unit before; bytes before the first start
/// code belong to no unit.
class NalWalker {
public:
    explicit NalWalker(ByteView stream) : m_stream(stream), m_next(FindStart(0)) {}

    /// The next unit without its start code; false at the end.
    bool Next(ByteView& unit);

private:
    /// The position where the first start code at or after `from` begins; the stream's size without one.
    size_t FindStart(size_t from) const;

    ByteView m_stream;
    size_t m_next;
};

/// The first unit whose header satisfies `matches`; empty without one.
template <typename Match>
ByteView FindNalUnit(ByteView stream, Match matches)
{
    NalWalker walker(stream);
    for (ByteView unit; walker.Next(unit);)
        if (!unit.empty() && matches(unit))
            return unit;
    return {};
}

/// Copies `in` to `out`, dropping the 03 of each 00 00 03, until either ends; returns the bytes written.
size_t RemoveEmulationPrevention(ByteView in, uint8_t* out, size_t capacity);

/// Converts start codes to 4-byte big-endian lengths. Stops before a unit that would not fit in `capacity`;
/// -1 for no destination. LengthPrefixedSize gives the room that the whole stream needs.
int32_t ConvertNalsToLengthPrefixed(ByteView stream, uint8_t* out, uint32_t capacity);
size_t LengthPrefixedSize(ByteView stream);

} // namespace Korvel::Wrapton
