#pragma once

#include "common/Bytes.h"

#include <bit>

namespace Korvel {

/// Reads bits, most significant first, from bytes that it does not own. Every bit past the end reads as 1, which
/// ends any Exp-Golomb code; Ok() tells whether that happened.
class CBitReader {
public:
    CBitReader() = default;
    explicit CBitReader(ByteView bytes) : m_bytes(bytes) {}

    void Init(ByteView bytes) { *this = CBitReader(bytes); }

    /// False once more bits were consumed than there are, or an Exp-Golomb code did not fit 32 bits.
    bool Ok() const { return m_position <= 8 * m_bytes.size(); }
    size_t GetBitPos() const { return m_position; }
    /// The length of the input in bytes.
    size_t GetLength() const { return m_bytes.size(); }
    size_t BitsLeft() const { return Ok() ? 8 * m_bytes.size() - m_position : 0; }

    /// The next `count` bits (0 to 32), which stay unread.
    uint32_t ShowBits(unsigned count) const { return uint32_t((Window() << (m_position & 7)) >> 32 >> (32 - count)); }

    void SkipBits(size_t count) { m_position += count; }
    void AlignToByte() { m_position = (m_position + 7) & ~size_t{7}; }
    void SeekToBit(size_t position) { m_position = position; }

    /// Reads `count` bits (0 to 32).
    uint32_t GetBits(unsigned count)
    {
        const uint32_t value = ShowBits(count);
        m_position += count;
        return value;
    }

    uint32_t GetOneBit() { return GetBits(1); }
    bool GetFlag() { return GetBits(1) != 0; }

    /// An unsigned Exp-Golomb code. One of 32 or more leading zeros fails the reader and gives 0.
    uint32_t GetUE()
    {
        const unsigned zeros = std::countl_zero(ShowBits(32));
        if (zeros == 32) {
            Fail();
            return 0;
        }
        m_position += zeros;
        return GetBits(zeros + 1) - 1;
    }

    /// A signed Exp-Golomb code.
    int32_t GetSE()
    {
        const uint32_t code = GetUE();
        return (code & 1) ? int32_t(code / 2 + 1) : -int32_t(code / 2);
    }

    /// Rejects the input, as an overrun does.
    void Fail() { m_position = std::max(m_position, 8 * m_bytes.size() + 1); }

private:
    /// The eight bytes that begin with the current one.
    uint64_t Window() const
    {
        const size_t first = m_position / 8;
        if (first + 8 <= m_bytes.size())
            return LoadU64BE(m_bytes.data() + first);
        uint64_t window = 0;
        for (size_t i = first; i < first + 8; ++i)
            window = window << 8 | (i < m_bytes.size() ? m_bytes[i] : 0xFF);
        return window;
    }

    ByteView m_bytes;
    size_t m_position = 0;
};

} // namespace Korvel
