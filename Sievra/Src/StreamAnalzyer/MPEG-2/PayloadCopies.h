// The payloads that an analyzer hands out during one input call. They stay valid until the analyzer's next call,
// which recycles their storage: in the steady state no frame allocates.
#pragma once

#include "common/Bytes.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Korvel::Sievra {

/// A frame's bytes in assembly, grown without zero-filling.
class CFrameBytes {
public:
    /// False, and nothing appended, when the frame would pass `limit` bytes.
    bool Append(const uint8_t* data, uint32_t length, uint32_t limit)
    {
        if (length > limit || m_bytes.size() > limit - length)
            return false;
        m_bytes.insert(m_bytes.end(), data, data + length);
        return true;
    }
    void Clear() { m_bytes.clear(); }
    /// Keeps the first `size` bytes.
    void Truncate(uint32_t size) { m_bytes.resize(std::min<size_t>(size, m_bytes.size())); }
    bool Empty() const { return m_bytes.empty(); }
    uint32_t Size() const { return uint32_t(m_bytes.size()); }
    const uint8_t* Data() const { return m_bytes.data(); }
    void Reserve(uint32_t capacity) { m_bytes.reserve(capacity); }
    void Swap(CFrameBytes& other) noexcept { m_bytes.swap(other.m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

class CPayloadCopies {
public:
    /// Takes the bytes of `frame` over until Recycle() and leaves `frame` empty, with storage of its own.
    const uint8_t* Adopt(CFrameBytes& frame)
    {
        CFrameBytes& kept = Next();
        kept.Swap(frame);
        frame.Clear();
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
