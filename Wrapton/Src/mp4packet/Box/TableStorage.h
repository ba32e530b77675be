// Storage for the per-sample tables of a track, which live as long as the recording: fixed-size blocks added as a
// table grows, so that growing never copies what is there nor holds it twice meanwhile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Korvel::Wrapton::Mp4 {

constexpr size_t kTableBlockBytes = 4096;

/// Values of a fixed width, in blocks.
template <typename T>
class BlockList {
public:
    static constexpr size_t kPerBlock = kTableBlockBytes / sizeof(T);

    /// Makes room for one more value, so that PushBack cannot throw. Throws std::bad_alloc.
    void Reserve()
    {
        if (m_size == m_blocks.size() * kPerBlock)
            m_blocks.push_back(std::make_unique_for_overwrite<T[]>(kPerBlock));
    }
    void PushBack(T value)
    {
        Reserve();
        m_blocks[m_size / kPerBlock][m_size % kPerBlock] = value;
        ++m_size;
    }
    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    T operator[](size_t i) const { return m_blocks[i / kPerBlock][i % kPerBlock]; }

    /// Calls `visit` with each value in order.
    template <typename Visit>
    void ForEach(Visit visit) const
    {
        for (size_t i = 0; i < m_size; i += kPerBlock) {
            const T* block = m_blocks[i / kPerBlock].get();
            const size_t end = std::min(kPerBlock, m_size - i);
            for (size_t k = 0; k < end; ++k)
                visit(block[k]);
        }
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    size_t m_size = 0;
};

/// Unsigned numbers of seven bits a byte, the low groups first and the high bit set on all but the last: the small
/// numbers that sample tables mostly hold take one or two bytes. A number never straddles two blocks.
class VarintList {
public:
    static constexpr size_t kMaxBytes = 10;

    /// Makes room for `count` more numbers, so that Put cannot throw. Throws std::bad_alloc.
    void Reserve(size_t count)
    {
        if (m_blocks.empty() || kTableBlockBytes - m_blocks.back().used < count * kMaxBytes)
            m_blocks.push_back({std::make_unique_for_overwrite<uint8_t[]>(kTableBlockBytes), 0});
    }
    void Put(uint64_t value)
    {
        Reserve(1);
        Block& block = m_blocks.back();
        while (value >= 0x80) {
            block.bytes[block.used++] = uint8_t(value | 0x80);
            value >>= 7;
        }
        block.bytes[block.used++] = uint8_t(value);
    }
    /// Signed numbers as unsigned ones of about their magnitude: 0, -1, 1, -2 ... as 0, 1, 2, 3 ...
    void PutSigned(int64_t value) { Put((uint64_t(value) << 1) ^ uint64_t(value >> 63)); }

    /// Reads the numbers back in order. The list must not grow while it is read.
    class Reader {
    public:
        explicit Reader(const VarintList& list) : m_list(list) {}
        uint64_t Get()
        {
            while (m_at == m_list.m_blocks[m_block].used) {
                ++m_block;
                m_at = 0;
            }
            const uint8_t* bytes = m_list.m_blocks[m_block].bytes.get();
            uint64_t value = 0;
            for (unsigned shift = 0;; shift += 7) {
                const uint8_t byte = bytes[m_at++];
                value |= uint64_t(byte & 0x7F) << shift;
                if (byte < 0x80)
                    return value;
            }
        }
        int64_t GetSigned()
        {
            const uint64_t value = Get();
            return int64_t(value >> 1) ^ -int64_t(value & 1);
        }

    private:
        const VarintList& m_list;
        size_t m_block = 0;
        size_t m_at = 0;
    };

private:
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t used;
    };
    std::vector<Block> m_blocks;
};

} // namespace Korvel::Wrapton::Mp4
