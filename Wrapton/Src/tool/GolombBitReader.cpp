/*
 * Reads bits through a 64-bit window of two big-endian words, `m_current` and `m_next`, with
 * `m_offset` marking the consumed part of the first. `Init` must come first and keeps only the
 * pointer, so the buffer has to outlive the reading. Reads look at the window with `ShowBits` and
 * move it with `SkipBits`.
 */
#include "GolombBitReader.h"

#include "WriterTools.h"

namespace Korvel::Wrapton {

void CGolombBitReader::Init(const uint8_t* data, uint32_t size)
{
    m_data = data;
    m_size = data ? size : 0;
    m_word = 0;
    m_offset = 0;
    m_current = Load(0);
    m_next = Load(4);
}

uint32_t CGolombBitReader::Load(uint64_t position) const
{
    uint32_t word = 0;
    for (uint64_t i = position; i < position + 4; ++i)
        word = word << 8 | (i < m_size ? m_data[i] : 0xFF);
    return word;
}

uint32_t CGolombBitReader::ShowBits(uint32_t count) const
{
    if (count == 0)
        return 0;
    count = count > 32 ? 32 : count;
    // At most 31 bits are consumed, so at least 33 remain, enough for a count of 32. A count of 0
    // has returned already, because a shift by 64 is undefined.
    const uint64_t window = (uint64_t(m_current) << 32 | m_next) << m_offset;
    return uint32_t(window >> (64 - count));
}

void CGolombBitReader::SkipBits(uint64_t count)
{
    const uint64_t bits = m_offset + count;
    m_offset = uint32_t(bits % 32);
    if (bits < 32)
        return;
    const uint64_t words = bits / 32;
    m_word += 4 * words;
    m_current = words == 1 ? m_next : Load(m_word);
    m_next = Load(m_word + 4);
}

uint32_t CGolombBitReader::GetBits(uint32_t count)
{
    const uint32_t value = ShowBits(count);
    SkipBits(count > 32 ? 32 : count);
    return value;
}

uint32_t CGolombBitReader::GetUE()
{
    uint32_t zeros = 0;
    while (GetBit() == 0)
        if (++zeros == 32)
            return UINT32_MAX;
    // For 00101 there are two zeros, so the value is 4 + 1 − 1 = 4.
    return zeros == 0 ? 0 : (1u << zeros) + GetBits(zeros) - 1;
}

int32_t CGolombBitReader::GetSE()
{
    const uint64_t code = GetUE();
    // Codes 1, 2, 3, 4 give 1, −1, 2, −2. The 64-bit type keeps the + 1 from wrapping.
    return code & 1 ? int32_t((code + 1) / 2) : -int32_t((code + 1) / 2);
}

void CGolombBitReader::ByteAlign()
{
    if (m_offset % 8)
        SkipBits(8 - m_offset % 8);
}

uint8_t GetBits8(uint8_t value, uint32_t from, uint32_t to)
{
    if (from >= to || to > 8)
        return 0;
    return uint8_t((value >> (8 - to)) & ((1u << (to - from)) - 1));
}

uint16_t GetBits16(uint16_t value, uint32_t from, uint32_t to)
{
    if (from >= to || to > 16)
        return 0;
    return uint16_t((ByteSwap16(value) >> (16 - to)) & ((1u << (to - from)) - 1));
}

uint32_t GetBits32(uint32_t value, uint32_t from, uint32_t to)
{
    if (from >= to || to > 32)
        return 0;
    const uint64_t mask = (uint64_t(1) << (to - from)) - 1;
    return uint32_t((ByteSwap32(value) >> (32 - to)) & mask);
}

} // namespace Korvel::Wrapton
