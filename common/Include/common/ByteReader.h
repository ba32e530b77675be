#pragma once

#include "common/Bytes.h"

namespace Korvel {

/// A cursor over input that cannot overrun. A read past the end gives zeros and fails the reader for good, so a
/// parser reads all its fields and asks Ok() once.
class ByteReader {
public:
    explicit ByteReader(ByteView bytes) : m_bytes(bytes) {}

    bool Ok() const { return m_ok; }
    size_t Position() const { return m_position; }
    size_t Remaining() const { return m_bytes.size() - m_position; }
    /// The unread bytes, which stay unread.
    ByteView Rest() const { return m_bytes.subspan(m_position); }

    uint8_t U8() { return *Field(1); }
    uint16_t U16BE() { return LoadU16BE(Field(2)); }
    uint16_t U16LE() { return LoadU16LE(Field(2)); }
    uint32_t U24BE() { return LoadU24BE(Field(3)); }
    uint32_t U24LE() { return LoadU24LE(Field(3)); }
    uint32_t U32BE() { return LoadU32BE(Field(4)); }
    uint32_t U32LE() { return LoadU32LE(Field(4)); }
    uint64_t U64BE() { return LoadU64BE(Field(8)); }
    uint64_t U64LE() { return LoadU64LE(Field(8)); }
    /// A tag, to be compared with Korvel::FourCC("....").
    uint32_t FourCC() { return U32BE(); }

    /// The next `length` bytes; empty when they are not all there.
    ByteView Take(uint64_t length)
    {
        if (length > Remaining()) {
            Fail();
            return {};
        }
        m_position += length;
        return m_bytes.subspan(m_position - length, length);
    }

    /// Fills `to` with the next bytes; leaves it alone when they are not all there.
    void CopyTo(MutableByteView to) { CopyBytes(to.data(), Take(to.size())); }

    void Skip(uint64_t length) { Take(length); }

    /// Moves to `position`, counted from the first byte.
    void Seek(uint64_t position)
    {
        if (m_ok && position <= m_bytes.size())
            m_position = position;
        else
            Fail();
    }

    /// Rejects the input, as an overrun does.
    void Fail()
    {
        m_ok = false;
        m_position = m_bytes.size();
    }

private:
    /// One test for a field, not the two of Take and an empty view: fields are read in the hottest loops.
    const uint8_t* Field(size_t length)
    {
        static constexpr uint8_t kZeros[8] = {};
        if (length > Remaining()) {
            Fail();
            return kZeros;
        }
        m_position += length;
        return m_bytes.data() + m_position - length;
    }

    ByteView m_bytes;
    size_t m_position = 0;
    bool m_ok = true;
};

/// The byte cursor by the name the native-format and SVAC readers know it by. It fails for good where that cursor
/// answers false for one read, so a reader checks once after all its fields.
using CByteReader = ByteReader;

} // namespace Korvel
