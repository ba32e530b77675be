// The input buffers of the analyzers. A CLogicData presents one logical byte sequence: the bytes it retained from
// earlier blocks, followed by the caller's current block, which is borrowed and never copied on input. Bytes are
// copied only where a read straddles the seam between the two, and when a pass ends and its unconsumed tail must
// outlive the caller's block.
#pragma once

#include "common/Bytes.h"
#include "common/Scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace Korvel::Sievra {

/// Status codes of the buffers.
enum BufferStatus : int32_t {
    kBufferOk = 0,
    kBufferBadPosition = 6,
    kBufferTooLarge = 12,
    kBufferNoData = 13, ///< Missing data, or out of memory.
    kBufferNone = -1,   ///< No input yet.
};

/// A growable byte array. Growth doubles the capacity up to 16 MiB and then adds a quarter of it.
class CLinearBuffer {
public:
    struct FreeBytes {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };
    using Storage = std::unique_ptr<uint8_t[], FreeBytes>;

    /// Empties the buffer and makes room for `capacity` bytes. The room is not filled: a caller that writes through
    /// Data() reads back only what it wrote.
    int32_t Reserve(uint32_t capacity);
    /// Appends; with `keep`, storage replaced by a growth stays alive until Clear() or ReleaseOld(), so that
    /// pointers into it stay valid.
    int32_t Append(const uint8_t* data, uint32_t length, bool keep = false);
    /// Empties the buffer; its storage stays.
    void Clear();
    /// Frees the storage kept alive by growths.
    void ReleaseOld() { m_old.clear(); }
    /// Removes the first `count` bytes.
    void Erase(uint32_t count);
    /// Removes the last `count` bytes; the storage and what it holds stay.
    void DropBack(uint32_t count) { m_size -= std::min(count, m_size); }

    uint8_t* Data() { return m_data.get(); }
    const uint8_t* Data() const { return m_data.get(); }
    uint32_t Size() const { return m_size; }
    uint32_t Capacity() const { return m_capacity; }
    ByteView View() const { return {m_data.get(), m_size}; }

private:
    int32_t Grow(uint32_t needed, bool keep);

    Storage m_data;
    std::vector<Storage> m_old;
    uint32_t m_capacity = 0;
    uint32_t m_size = 0;
};

constexpr uint32_t kNoPosition = UINT32_MAX;

/// Positions are logical: byte p is byte p of the retained part followed by the current block.
class CLogicData {
public:
    CLogicData();
    virtual ~CLogicData();
    CLogicData(const CLogicData&) = delete;
    CLogicData& operator=(const CLogicData&) = delete;

    int32_t Init() { return kBufferOk; }

    /// Commits the tail saved by the last ClearFront() as the retained part, then borrows `data`, which must stay
    /// valid until the next InputData() or Clear(). Null data gives kBufferNoData.
    int32_t InputData(const uint8_t* data, uint32_t length);
    /// With `lent`, the caller lends its blocks for longer: each stays valid and unchanged until the InputData() of
    /// a later block that does not follow on in memory from the one before it has returned, or until Clear(), and
    /// the bytes that a pass consumed may be rewritten in place (OwnedData()). What a pass leaves unconsumed of its
    /// block is then kept where it lies, and a block that follows on from it in memory joins it there: a frame
    /// that spans blocks is not copied.
    void LendInput(bool lent);
    /// Copies what is kept in place of the lent blocks into the buffer's own storage: the blocks may go now.
    int32_t TakeOverLent() { return m_state ? m_state->SaveHeld() : kBufferOk; }

    /// `length` contiguous bytes at `position`, or null when they are not all there. Copies only a read that
    /// straddles the seam. Every pointer returned stays valid until the next InputData() or Clear().
    const uint8_t* GetData(uint32_t position, uint32_t length)
    {
        if (m_state && m_state->hasInput) {
            const uint32_t kept = m_state->Kept();
            if (position >= kept && uint64_t(position - kept) + length <= m_state->inputLength)
                return m_state->input + (position - kept);
            if (uint64_t(position) + length <= kept) {
                m_state->lent = true;
                return m_state->KeptData() + position;
            }
        }
        return GetDataAcrossSeam(position, length);
    }
    /// The same bytes as a view; empty when they are not all there.
    ByteView View(uint32_t position, uint32_t length)
    {
        const uint8_t* data = GetData(position, length);
        return data ? ByteView(data, length) : ByteView();
    }
    /// The `length` bytes at `position` for rewriting in place, when they all lie in the buffer's own storage; null
    /// when any of them is in the caller's block or missing. For an analyzer that turns bytes it consumes in this
    /// pass into the frame it delivers: they no longer read as they came in. The pointer lives as GetData()'s do.
    uint8_t* OwnedData(uint32_t position, uint32_t length)
    {
        if (!m_state || !m_state->hasInput)
            return nullptr;
        const uint32_t kept = m_state->Kept();
        if (m_state->lentInput && position >= kept && uint64_t(position - kept) + length <= m_state->inputLength)
            return const_cast<uint8_t*>(m_state->input) + (position - kept);
        if (uint64_t(position) + length > kept)
            return nullptr;
        m_state->lent = true;
        return m_state->storage.Data() + m_state->front + position;
    }
    bool ReadU16BE(uint32_t position, uint16_t* value);

    uint32_t GetSize() const { return m_state ? m_state->Size() : 0; }
    uint32_t GetCapacity() const;
    /// 0 outside the data.
    uint8_t GetByte(uint32_t position) const
    {
        if (!m_state || !m_state->hasInput || position >= m_state->Size())
            return 0;
        const uint32_t kept = m_state->Kept();
        return position < kept ? m_state->KeptData()[position] : m_state->input[position - kept];
    }

    /// The two parts as they stand, for scanners that look at many bytes at a time.
    ByteView Retained() const
    {
        if (!m_state || !m_state->hasInput)
            return {};
        m_state->lent = true;
        return {m_state->KeptData(), m_state->Kept()};
    }
    /// The logical position of the caller's block: the bytes before it are the retained ones. Lends nothing out.
    uint32_t RetainedSize() const { return m_state && m_state->hasInput ? m_state->Kept() : 0; }
    /// The bytes that earlier blocks left, wherever they are kept: the retained ones and, with lent input, those
    /// that the block joined in place.
    uint32_t CarriedSize() const { return m_state && m_state->hasInput ? m_state->Kept() + m_state->carried : 0; }
    ByteView Input() const
    {
        return m_state && m_state->hasInput ? ByteView(m_state->input, m_state->inputLength) : ByteView();
    }

    /// The first position at or after `from` where four bytes match one of `codes`, with the shared scanner over
    /// both parts and no copy; kNoPosition without one.
    uint32_t FindCode(std::span<const SyncCode> codes, uint32_t from) const;
    /// The four bytes at `position`, the first most significant; bytes beyond the data read as 0.
    uint32_t PeekU32BE(uint32_t position) const
    {
        if (m_state && m_state->hasInput) {
            const uint32_t kept = m_state->Kept();
            if (position >= kept && uint64_t(position - kept) + 4 <= m_state->inputLength)
                return LoadU32BE(m_state->input + (position - kept));
            if (uint64_t(position) + 4 <= kept)
                return LoadU32BE(m_state->KeptData() + position);
        }
        return PeekAcrossSeam(position);
    }

    /// Forgets everything; the next positions start again from 0.
    int32_t Clear();
    /// Keeps the bytes from `position` on for the next block; the ones before it are consumed. A position below 0
    /// keeps everything; one beyond the size gives kBufferBadPosition and keeps nothing. Called once per block by
    /// the pass that owns the buffer; a second call on the same block replaces the first.
    int32_t ClearFront(int64_t position);

    int32_t GetRetained(const uint8_t** data, uint32_t* length) const;

    /// The positions of the frame last delivered, relative to the buffer.
    int32_t SetFramePos(uint32_t streamPosition, uint32_t framePosition);
    /// The same, given as absolute offsets in the whole stream, for a frame whose first bytes are consumed already.
    int32_t SetFrameOffsets(uint64_t streamOffset, uint64_t frameOffset);
    /// The same, as absolute offsets in the whole stream.
    int32_t GetFramePos(uint64_t* streamPosition, uint64_t* framePosition) const;
    /// The absolute stream offset of logical position 0.
    uint64_t GetBasePos() const { return m_state ? m_state->base : 0; }
    uint32_t GetFlag() const { return 0; }
    /// Counts the calls of Clear(), so that an analyzer can tell that positions it kept from an earlier call no
    /// longer mean the same bytes.
    uint32_t GetClearCount() const { return m_state ? m_state->clearCount : 0; }

private:
    /// The logical sequence is the retained bytes followed by `input`. The retained bytes are the storage from
    /// `front` on, so that a cut needs no copy of what it keeps of them. Bytes that a read across the seam needs are
    /// moved from the front of the input to the end of the retained part, which leaves the sequence unchanged.
    struct CLogicBuffer {
        CLinearBuffer storage;
        uint32_t front = 0;
        /// What ClearFront() keeps of the input when it keeps nothing of the retained bytes.
        CLinearBuffer tail;
        bool cut = false;      ///< ClearFront() was called on the current block.
        bool replaced = false; ///< The kept bytes are all in `tail`.
        uint32_t keepFrom = 0; ///< Otherwise, from where of the retained bytes they are kept.
        const uint8_t* input = nullptr;
        uint32_t inputLength = 0;
        /// Bytes at the end of the retained part that reads across the seam moved there from the current block.
        uint32_t borrowed = 0;
        /// The caller lends its blocks (LendInput()).
        bool lentInput = false;
        /// What ClearFront() kept of a lent block, where it lies: the next block joins it when it follows on.
        const uint8_t* held = nullptr;
        uint32_t heldLength = 0;
        /// The first bytes of `input` that an earlier block left there.
        uint32_t carried = 0;
        bool hasInput = false;
        bool initialised = false;
        /// Pointers into the storage may be out: a growth keeps the storage it replaces.
        bool lent = false;
        uint32_t dropped = 0;
        uint64_t streamPosition = 0;
        uint64_t framePosition = 0;
        uint64_t base = 0;
        uint32_t clearCount = 0;

        uint32_t Kept() const { return storage.Size() - front; }
        const uint8_t* KeptData() const { return storage.Data() ? storage.Data() + front : nullptr; }
        uint32_t Size() const { return Kept() + inputLength; }
        bool IsValidPos(int64_t position) const { return position >= 0 && position <= int64_t(Size()); }
        bool IsValidLen(uint64_t length) const { return length <= Size(); }
        bool IsValidRange(int64_t position, uint64_t length) const
        {
            return IsValidPos(position) && IsValidLen(length) && uint64_t(position) + length <= Size();
        }

        int32_t Init();
        /// Whether `data` follows on in memory from the bytes held in place, so that it can join them.
        bool FollowsHeld(const uint8_t* data, uint32_t length) const
        {
            return held && data == held + heldLength && uint64_t(heldLength) + length <= UINT32_MAX / 2;
        }
        /// Moves the bytes held in place into the tail: the caller's block that holds them may go.
        int32_t SaveHeld();
        int32_t CommitTail();
        const uint8_t* GetData(uint32_t position, uint32_t length);
        int32_t ClearFront(int64_t position);
        int32_t Clear();
    };

    /// GetData() of bytes that are not all in one part, or not all there.
    const uint8_t* GetDataAcrossSeam(uint32_t position, uint32_t length);
    uint32_t PeekAcrossSeam(uint32_t position) const;

    std::unique_ptr<CLogicBuffer> m_state;
};

} // namespace Korvel::Sievra
