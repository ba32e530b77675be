// The payloads that an analyzer hands out during one input call. They stay valid until the analyzer's next call,
// which recycles their storage: in the steady state no frame allocates.
#pragma once

#include "common/Bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace Korvel::Sievra {

/// A frame's bytes in assembly, grown without zero-filling. Appending is inline and a copy of constant length
/// stays inline too, as the packet loops append the same length again and again.
class CFrameBytes {
public:
    CFrameBytes() = default;
    CFrameBytes(CFrameBytes&& other) noexcept { Swap(other); }
    CFrameBytes& operator=(CFrameBytes&& other) noexcept
    {
        CFrameBytes(std::move(other)).Swap(*this);
        return *this;
    }

    /// False, and nothing appended, when the frame would pass `limit` bytes or there is no memory.
    bool Append(const uint8_t* data, uint32_t length, uint32_t limit)
    {
        if (length > limit || m_size > limit - length)
            return false;
        if (length == 0)
            return true;
        if (length > m_capacity - m_size && !Grow(m_size + length))
            return false;
        std::memcpy(m_data.get() + m_size, data, length);
        m_size += length;
        return true;
    }
    void Clear() { m_size = 0; }
    /// Keeps the first `size` bytes.
    void Truncate(uint32_t size) { m_size = std::min(size, m_size); }
    bool Empty() const { return m_size == 0; }
    uint32_t Size() const { return m_size; }
    uint32_t Capacity() const { return m_capacity; }
    const uint8_t* Data() const { return m_data.get(); }
    void Reserve(uint32_t capacity)
    {
        if (capacity > m_capacity)
            Resize(capacity);
    }
    void Swap(CFrameBytes& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

private:
    struct FreeBytes {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };

    /// Doubles, so that a frame's bytes are moved a bounded number of times however small its pieces.
    bool Grow(uint64_t needed)
    {
        const uint64_t doubled = std::max<uint64_t>(2 * uint64_t(m_capacity), 4096);
        return Resize(std::min<uint64_t>(std::max(needed, doubled), UINT32_MAX));
    }
    bool Resize(uint64_t capacity)
    {
        if (m_size == 0) {
            // Nothing to keep: a new block, without the copy of the old one that a reallocation would make.
            m_data.reset(static_cast<uint8_t*>(std::malloc(size_t(capacity))));
            m_capacity = m_data ? uint32_t(capacity) : 0;
            return m_data != nullptr;
        }
        void* grown = std::realloc(m_data.get(), size_t(capacity));
        if (!grown)
            return false;
        (void)m_data.release();
        m_data.reset(static_cast<uint8_t*>(grown));
        m_capacity = uint32_t(capacity);
        return true;
    }

    std::unique_ptr<uint8_t[], FreeBytes> m_data;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
};

class CPayloadCopies {
public:
    /// Takes the bytes of `frame` over until Recycle() and leaves `frame` empty, with storage of its own that is as
    /// large as the storage taken: the next frame of its stream, likely as large, then grows no copy of itself.
    const uint8_t* Adopt(CFrameBytes& frame)
    {
        CFrameBytes& kept = Next();
        kept.Swap(frame);
        frame.Clear();
        frame.Reserve(kept.Capacity());
        return kept.Data();
    }
    /// A copy of `bytes` that lives until Recycle(); null when there is no memory.
    const uint8_t* AddCopy(ByteView bytes)
    {
        CFrameBytes& kept = Next();
        if (!kept.Append(bytes.data(), uint32_t(bytes.size()), UINT32_MAX))
            return nullptr;
        return kept.Data();
    }
    /// Every payload handed out so far becomes invalid.
    void Recycle()
    {
        m_used = 0;
        // A call that delivered many frames leaves as many buffers: keep only a few for the next calls.
        if (m_kept.size() > kKeptBuffers)
            m_kept.resize(kKeptBuffers);
    }

private:
    static constexpr size_t kKeptBuffers = 8;

    CFrameBytes& Next()
    {
        if (m_used == m_kept.size())
            m_kept.emplace_back();
        CFrameBytes& next = m_kept[m_used++];
        next.Clear();
        return next;
    }

    std::vector<CFrameBytes> m_kept;
    size_t m_used = 0;
};

} // namespace Korvel::Sievra
