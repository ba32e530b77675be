// The three AVI indexes: the per-RIFF standard indexes ("ix00", "ix01"), the legacy index of the first RIFF
// ("idx1") and the super indexes in the header list that point at the standard indexes. Each is kept in its final
// byte form, so that writing it is one output.
#pragma once

#include "common/ByteWriter.h"

#include <cstdint>

namespace Korvel::Wrapton::Avi {

constexpr uint32_t kVideoStream = 1;
constexpr uint32_t kAudioStream = 2;
constexpr uint32_t kStdIndexHeaderSize = 32;
constexpr uint32_t kSuperIndexPlaceSize = 1032;
/// Entries of 16 bytes that fit behind the 32-byte header of the 1032-byte place.
constexpr uint32_t kMaxSuperIndexEntries = (kSuperIndexPlaceSize - 32) / 16;

/// "ix00" or "ix01": 8 bytes an entry.
class CAviStdIndex {
public:
    void Init(uint32_t stream, uint64_t baseOffset);
    void Add(uint32_t offset, uint32_t size);
    uint32_t GetCount() const { return m_count; }
    /// 0 while there is no entry: an empty index is not written.
    uint32_t Length() const { return m_count == 0 ? 0 : uint32_t(m_bytes.Size()); }
    ByteView Bytes() const { return m_count == 0 ? ByteView{} : m_bytes.View(); }

private:
    ByteWriter m_bytes;
    uint32_t m_count = 0;
};

/// "idx1": 16 bytes an entry, for the chunks of the first RIFF.
class CAviIdx1 {
public:
    CAviIdx1();
    void Add(uint32_t chunkId, uint32_t flags, uint32_t offset, uint32_t size);
    uint32_t Length() const { return uint32_t(m_bytes.Size()); }
    ByteView Bytes() const { return m_bytes.View(); }

private:
    ByteWriter m_bytes;
};

/// The 1032-byte place of a stream's super index: a "JUNK" chunk until the first entry, then "indx".
class CAviSuperIndex {
public:
    void Init(uint32_t chunkId);
    /// False, changing nothing, once the place is full.
    bool Add(uint64_t offset, uint32_t size, uint32_t duration);
    uint32_t GetCount() const { return m_count; }
    ByteView Bytes() const { return {m_place, kSuperIndexPlaceSize}; }

private:
    uint8_t m_place[kSuperIndexPlaceSize] = {};
    uint32_t m_count = 0;
};

} // namespace Korvel::Wrapton::Avi
