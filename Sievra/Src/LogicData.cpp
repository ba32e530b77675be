#include "LogicData.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kFirstCapacity = 16384;
// The largest frame and the most undetected bytes that the analyzers keep; beyond it a buffer holds only damage on
// its way out, and grows by a quarter of itself instead of doubling.
constexpr uint32_t kDoublingLimit = 1u << 24;

// Geometric growth copies each byte a bounded number of times, however small the appends.
uint64_t NextCapacity(uint64_t capacity)
{
    if (capacity == 0)
        return kFirstCapacity;
    const uint64_t next = capacity < kDoublingLimit ? 2 * capacity : capacity + capacity / 4;
    return std::min<uint64_t>(next, UINT32_MAX);
}

CLinearBuffer::Storage Allocate(uint32_t size)
{
    return CLinearBuffer::Storage(static_cast<uint8_t*>(std::malloc(size)));
}

} // namespace

int32_t CLinearBuffer::Reserve(uint32_t capacity)
{
    m_size = 0;
    if (capacity <= m_capacity && m_data)
        return kBufferOk;
    m_data = Allocate(capacity);
    if (!m_data) {
        m_capacity = 0;
        return kBufferNoData;
    }
    m_capacity = capacity;
    return kBufferOk;
}

int32_t CLinearBuffer::Append(const uint8_t* data, uint32_t length, bool keep)
{
    if (!data)
        return kBufferBadPosition;
    if (length == 0)
        return kBufferOk;
    if (uint64_t(m_size) + length > UINT32_MAX)
        return kBufferTooLarge;
    if (!m_data || m_size + length > m_capacity) {
        if (const int32_t status = Grow(m_size + length, keep))
            return status;
    }
    std::memcpy(m_data.get() + m_size, data, length);
    m_size += length;
    return kBufferOk;
}

int32_t CLinearBuffer::Grow(uint32_t needed, bool keep)
{
    // The capacity takes the steps of the growth rule one by one, but the storage is replaced only once.
    uint64_t capacity = m_data ? m_capacity : 0;
    do
        capacity = NextCapacity(capacity);
    while (capacity < needed && capacity < UINT32_MAX);
    if (capacity < needed)
        return kBufferTooLarge;
    if (!keep) {
        // Nothing points into the storage: it grows in place where it can, and a large one is moved by the page
        // tables, not copied.
        void* grown = std::realloc(m_data.get(), capacity);
        if (!grown)
            return kBufferNoData;
        (void)m_data.release();
        m_data.reset(static_cast<uint8_t*>(grown));
        m_capacity = uint32_t(capacity);
        return kBufferOk;
    }
    Storage grown = Allocate(uint32_t(capacity));
    if (!grown)
        return kBufferNoData;
    if (m_size > 0)
        std::memcpy(grown.get(), m_data.get(), m_size);
    if (m_data)
        m_old.push_back(std::move(m_data));
    m_data = std::move(grown);
    m_capacity = uint32_t(capacity);
    return kBufferOk;
}

void CLinearBuffer::Clear()
{
    m_size = 0;
    ReleaseOld();
}

void CLinearBuffer::Erase(uint32_t count)
{
    count = std::min(count, m_size);
    if (count > 0 && count < m_size)
        std::memmove(m_data.get(), m_data.get() + count, m_size - count);
    m_size -= count;
}

int32_t CLogicData::CLogicBuffer::Init()
{
    if (const int32_t status = storage.Reserve(kFirstCapacity))
        return status;
    return tail.Reserve(kFirstCapacity);
}

int32_t CLogicData::CLogicBuffer::SaveHeld()
{
    const uint8_t* bytes = std::exchange(held, nullptr);
    if (!bytes || heldLength == 0)
        return kBufferOk;
    return tail.Append(bytes, std::exchange(heldLength, 0));
}

int32_t CLogicData::CLogicBuffer::CommitTail()
{
    // Frames handed out from the last block may point into the retained storage until now.
    storage.ReleaseOld();
    lent = false;
    if (!cut) {
        storage.Clear();
        front = 0;
    } else if (replaced) {
        // Nothing of the old storage is kept: the tail becomes the storage.
        std::swap(storage, tail);
        tail.Clear();
        front = 0;
    } else {
        front += keepFrom;
        // Moving the kept bytes down costs no more than the bytes dropped before them.
        if (front > 0 && front >= Kept()) {
            storage.Erase(front);
            front = 0;
        }
    }
    cut = replaced = false;
    keepFrom = 0;
    borrowed = 0;
    base += dropped;
    dropped = 0;
    return kBufferOk;
}

const uint8_t* CLogicData::CLogicBuffer::GetData(uint32_t position, uint32_t length)
{
    if (!hasInput || !IsValidRange(position, length))
        return nullptr;
    const uint32_t kept = Kept();
    if (position >= kept)
        return input + (position - kept);
    if (position + length <= kept) {
        lent = true;
        return KeptData() + position;
    }
    if (kept - position <= borrowed) {
        // The read starts in bytes that an earlier read moved over from the block: they go back to it, so that
        // reads that overlap by a few bytes do not carry the seam, and a copy, along with them through the block.
        // The storage keeps what it held, so pointers handed out into it still see the same bytes.
        const uint32_t back = kept - position;
        storage.DropBack(back);
        borrowed -= back;
        input -= back;
        inputLength += back;
        return input;
    }
    const uint32_t needed = length - (kept - position);
    // Growth keeps the storage it replaces, so that earlier pointers into it stay valid until the next block.
    if (storage.Append(input, needed, true) != kBufferOk)
        return nullptr;
    input += needed;
    inputLength -= needed;
    borrowed += needed;
    lent = true;
    return KeptData() + position;
}

int32_t CLogicData::CLogicBuffer::ClearFront(int64_t position)
{
    if (!hasInput)
        return kBufferNoData;
    position = std::max<int64_t>(position, 0);
    tail.Clear();
    cut = replaced = false;
    dropped = 0;
    borrowed = 0;
    held = nullptr;
    heldLength = 0;
    if (!IsValidPos(position))
        return kBufferBadPosition;
    const uint32_t at = uint32_t(position);
    const uint32_t kept = Kept();
    if (lentInput && at >= kept) {
        // Nothing of the retained bytes stays, and the lent block outlives this pass: what is kept of it stays
        // where it lies.
        held = input + (at - kept);
        heldLength = inputLength - (at - kept);
        replaced = true;
    } else if (at <= kept) {
        // Some retained bytes stay: the rest of the block joins them, as a read across the seam would have
        // it. Growth keeps the storage it replaces while pointers into it are out.
        if (storage.Append(input, inputLength, lent) != kBufferOk)
            return kBufferNoData;
        input += inputLength;
        inputLength = 0;
        keepFrom = at;
    } else {
        const uint32_t from = at - kept;
        if (tail.Append(input + from, inputLength - from) != kBufferOk) {
            tail.Clear();
            return kBufferNoData;
        }
        replaced = true;
    }
    cut = true;
    dropped = at;
    return kBufferOk;
}

int32_t CLogicData::CLogicBuffer::Clear()
{
    storage.Clear();
    front = 0;
    tail.Clear();
    cut = replaced = false;
    keepFrom = 0;
    input = nullptr;
    inputLength = 0;
    borrowed = 0;
    held = nullptr;
    heldLength = 0;
    carried = 0;
    hasInput = false;
    lent = false;
    dropped = 0;
    streamPosition = framePosition = base = 0;
    ++clearCount;
    return kBufferOk;
}

CLogicData::CLogicData() = default;
CLogicData::~CLogicData() = default;

int32_t CLogicData::InputData(const uint8_t* data, uint32_t length)
{
    if (!data) {
        // The caller's earlier block may be gone: nothing may read it any more. The saved tail stays for the next
        // block.
        if (m_state) {
            m_state->SaveHeld();
            m_state->input = nullptr;
            m_state->inputLength = 0;
            m_state->borrowed = 0;
            m_state->carried = 0;
            m_state->hasInput = false;
        }
        return kBufferNoData;
    }
    if (!m_state) {
        m_state.reset(new (std::nothrow) CLogicBuffer);
        if (!m_state)
            return kBufferNoData;
    }
    CLogicBuffer& state = *m_state;
    if (!state.initialised) {
        if (state.Init() != kBufferOk)
            return kBufferNone;
        state.initialised = true;
    }
    // A lent block that follows on from the bytes held in place joins them there; any other takes them over.
    const bool joins = state.FollowsHeld(data, length);
    const uint8_t* start = joins ? state.held : data;
    const uint32_t carried = joins ? state.heldLength : 0;
    if (joins) {
        state.held = nullptr;
        state.heldLength = 0;
    } else if (state.SaveHeld() != kBufferOk) {
        return kBufferNoData;
    }
    if (state.CommitTail() != kBufferOk)
        return kBufferNoData;
    state.input = start;
    state.inputLength = carried + length;
    state.carried = carried;
    state.hasInput = true;
    return kBufferOk;
}

void CLogicData::LendInput(bool lent)
{
    if (!m_state) {
        m_state.reset(new (std::nothrow) CLogicBuffer);
        if (!m_state)
            return;
    }
    if (!lent)
        TakeOverLent();
    m_state->lentInput = lent;
}

const uint8_t* CLogicData::GetDataAcrossSeam(uint32_t position, uint32_t length)
{
    return m_state ? m_state->GetData(position, length) : nullptr;
}

bool CLogicData::ReadU16BE(uint32_t position, uint16_t* value)
{
    const uint8_t* data = GetData(position, 2);
    if (!data || !value)
        return false;
    *value = LoadU16BE(data);
    return true;
}

uint32_t CLogicData::GetCapacity() const
{
    return m_state ? m_state->storage.Capacity() + m_state->inputLength : 0;
}

uint32_t CLogicData::FindCode(std::span<const SyncCode> codes, uint32_t from) const
{
    const ByteView retained = Retained();
    const ByteView input = Input();
    const uint64_t size = retained.size() + input.size();
    if (uint64_t(from) + 4 > size)
        return kNoPosition;
    if (from < retained.size()) {
        if (const size_t found = FindSyncCode(retained, codes, from); found != kNotFound)
            return uint32_t(found);
        // Codes that begin in the retained part and end in the input.
        const uint32_t kept = uint32_t(retained.size());
        for (uint32_t at = std::max(from, kept >= 3 ? kept - 3 : 0); at < kept && at + 4 <= size; ++at) {
            const uint32_t code = PeekU32BE(at);
            if (std::any_of(codes.begin(), codes.end(), [code](SyncCode c) { return c.Matches(code); }))
                return at;
        }
        from = kept;
    }
    const size_t found = FindSyncCode(input, codes, from - retained.size());
    return found == kNotFound ? kNoPosition : uint32_t(found + retained.size());
}

uint32_t CLogicData::PeekAcrossSeam(uint32_t position) const
{
    return uint32_t(GetByte(position)) << 24 | uint32_t(GetByte(position + 1)) << 16 |
           uint32_t(GetByte(position + 2)) << 8 | GetByte(position + 3);
}

int32_t CLogicData::Clear()
{
    return m_state ? m_state->Clear() : kBufferNone;
}

int32_t CLogicData::ClearFront(int64_t position)
{
    return m_state ? m_state->ClearFront(position) : kBufferNone;
}

int32_t CLogicData::GetRetained(const uint8_t** data, uint32_t* length) const
{
    if (!m_state)
        return kBufferNone;
    if (!data || !length)
        return kBufferBadPosition;
    *data = m_state->KeptData();
    *length = m_state->Kept();
    m_state->lent = true;
    return kBufferOk;
}

int32_t CLogicData::SetFramePos(uint32_t streamPosition, uint32_t framePosition)
{
    if (!m_state)
        return kBufferNone;
    m_state->streamPosition = streamPosition;
    m_state->framePosition = framePosition;
    return kBufferOk;
}

int32_t CLogicData::SetFrameOffsets(uint64_t streamOffset, uint64_t frameOffset)
{
    if (!m_state)
        return kBufferNone;
    // Kept relative to the base, as SetFramePos() keeps them; an offset before the base wraps and comes back whole.
    m_state->streamPosition = streamOffset - m_state->base;
    m_state->framePosition = frameOffset - m_state->base;
    return kBufferOk;
}

int32_t CLogicData::GetFramePos(uint64_t* streamPosition, uint64_t* framePosition) const
{
    if (!m_state)
        return kBufferNone;
    if (streamPosition)
        *streamPosition = m_state->base + m_state->streamPosition;
    if (framePosition)
        *framePosition = m_state->base + m_state->framePosition;
    return kBufferOk;
}

} // namespace Korvel::Sievra
