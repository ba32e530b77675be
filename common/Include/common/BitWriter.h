#pragma once

#include "common/ByteWriter.h"

#include <bit>

namespace Korvel {

/// Appends bits, most significant first, to a ByteWriter. Each byte arrives there once it is full; Flush() fills
/// the last one with zeros.
class BitWriter {
public:
    explicit BitWriter(ByteWriter& out) : m_out(out) {}

    /// Writes the low `count` bits (0 to 32) of `value`.
    void Bits(unsigned count, uint32_t value)
    {
        m_pending = m_pending << count | (value & ((uint64_t{1} << count) - 1));
        unsigned held = m_written % 8 + count;
        m_written += count;
        for (; held >= 8; held -= 8)
            m_out.U8(uint8_t(m_pending >> (held - 8)));
    }

    void Flag(bool value) { Bits(1, value); }

    /// An unsigned Exp-Golomb code for a value below 2^32 - 1.
    void UE(uint32_t value)
    {
        const unsigned width = std::bit_width(value + 1);
        Bits(width - 1, 0);
        Bits(width, value + 1);
    }

    void SE(int32_t value) { UE(value > 0 ? 2 * uint32_t(value) - 1 : 2 * (0 - uint32_t(value))); }

    void Flush() { Bits((8 - m_written % 8) % 8, 0); }

    size_t BitsWritten() const { return m_written; }

private:
    ByteWriter& m_out;
    uint64_t m_pending = 0;
    size_t m_written = 0;
};

} // namespace Korvel
