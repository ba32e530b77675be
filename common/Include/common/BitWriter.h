#pragma once

#include "common/ByteWriter.h"

#include <bit>

namespace Korvel {

/// Appends bits, most significant first, to a ByteWriter. Each byte arrives there once it is full; Flush() fills
/// the last one with zeros.
class BitWriter {
public:
    explicit BitWriter(ByteWriter& out) : m_out(out) {}

    /// Writes the low `count` bits (0 to 32) of `value`. Inlined, so that a header written a field a line costs
    /// a few instructions a field: the bytes are worked out in registers and stored through one Extend, since a
    /// store through a byte pointer would otherwise make the compiler reload every member after it.
    [[gnu::always_inline]] void Bits(unsigned count, uint32_t value)
    {
        const uint64_t pending = m_pending << count | (value & ((uint64_t{1} << count) - 1));
        unsigned held = unsigned(m_written % 8) + count;
        m_written += count;
        m_pending = pending;
        if (held < 8)
            return;
        uint8_t* at = m_out.Extend(held / 8);
        for (; held >= 8; held -= 8)
            *at++ = uint8_t(pending >> (held - 8));
    }

    [[gnu::always_inline]] void Flag(bool value) { Bits(1, value); }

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
