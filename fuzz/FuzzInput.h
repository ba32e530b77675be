// Reads a fuzzer's choices from the front of its input: each target takes its types, splits and sizes from the
// first bytes, so that a kept input replays the same run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvel::Fuzzing {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint8_t Byte()
    {
        if (m_pos >= m_size)
            return 0;
        return m_data[m_pos++];
    }
    uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
    uint32_t Dword() { return uint32_t(Word()) | uint32_t(Word()) << 16; }

    template <typename T, size_t N>
    T Pick(const T (&table)[N])
    {
        return table[Byte() % N];
    }

    const uint8_t* Rest() const { return m_data + m_pos; }
    size_t RestSize() const { return m_size - m_pos; }
    /// Takes up to `count` bytes from the front of the rest.
    const uint8_t* Take(size_t count, size_t* taken)
    {
        *taken = count < RestSize() ? count : RestSize();
        const uint8_t* at = Rest();
        m_pos += *taken;
        return at;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

/// Reads every byte of a buffer handed out by the code under test, so that the sanitizer sees its whole extent.
inline void Touch(const uint8_t* data, size_t length)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum = uint8_t(sum + data[i]);
    asm volatile("" : : "r"(sum));
}

/// A small generator for block lengths, so that a split costs two input bytes however many blocks it makes.
class Splitter {
public:
    Splitter(uint16_t seed, size_t total) : m_state(seed * 2654435761u + 1)
    {
        // At most about 512 blocks, at most 64 KiB each.
        m_shift = seed >> 12;
        m_floor = total / 512 + 1;
    }
    size_t Next()
    {
        m_state = m_state * 1103515245u + 12345u;
        const size_t span = size_t(1) << m_shift;
        const size_t length = (m_state >> 8) % span + 1;
        return length < m_floor ? m_floor : length;
    }

private:
    uint32_t m_state;
    uint32_t m_shift;
    size_t m_floor;
};

} // namespace Korvel::Fuzzing
