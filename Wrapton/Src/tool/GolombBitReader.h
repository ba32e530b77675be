// A bit reader for codec headers, most significant bit first, with Exp-Golomb codes. Past the end of its data it
// yields 1-bits, which end any Exp-Golomb code, so a parser over truncated data always finishes.
#pragma once

#include <cstdint>

namespace Korvel::Wrapton {

class CGolombBitReader {
public:
    void Init(const uint8_t* data, uint32_t size);
    /// The next `count` bits (0 to 32), not consumed.
    uint32_t ShowBits(uint32_t count) const;
    void SkipBits(uint64_t count);
    uint32_t GetBits(uint32_t count);
    uint32_t GetBit() { return GetBits(1); }
    /// All ones for a code of 32 or more leading zeros, which only corrupt data has.
    uint32_t GetUE();
    int32_t GetSE();
    void ByteAlign();
    /// Bits consumed since Init, also past the end.
    uint64_t GetBitPos() const { return 8 * m_word + m_offset; }
    uint32_t GetSize() const { return m_size; }
    /// Whether all bits read so far lay inside the data.
    bool InData() const { return GetBitPos() <= 8ull * m_size; }

private:
    /// Four bytes from `position`, big-endian, 0xFF for each byte past the data.
    uint32_t Load(uint64_t position) const;

    uint32_t m_current = 0;
    uint32_t m_next = 0;
    uint32_t m_offset = 0; ///< Bits of the current word consumed, 0 to 31.
    uint64_t m_word = 0;   ///< Byte position of the current word.
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
};

/// Bits `from` to `to` − 1 of a value, bit 0 the most significant. The 16- and 32-bit forms swap the bytes first,
/// for a value loaded from big-endian bytes on a little-endian machine.
uint8_t GetBits8(uint8_t value, uint32_t from, uint32_t to);
uint16_t GetBits16(uint16_t value, uint32_t from, uint32_t to);
uint32_t GetBits32(uint32_t value, uint32_t from, uint32_t to);

} // namespace Korvel::Wrapton
