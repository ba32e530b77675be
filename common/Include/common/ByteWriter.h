#pragma once

#include "common/Bytes.h"

#include <memory>
#include <new>
#include <utility>

namespace Korvel {

/// Where a ByteWriter takes its storage from instead of the heap, such as a caller's allocate and release.
class ByteStorage {
public:
    /// `size` bytes, or null when there are none.
    virtual uint8_t* Take(size_t size) = 0;
    /// Gives back what Take gave, with the size it was taken with.
    virtual void Give(uint8_t* data, size_t size) = 0;

protected:
    ~ByteStorage() = default;
};

/// A growing buffer that output is written to field by field. Clear() keeps the storage, so a writer that is
/// reused allocates nothing in the steady state. Running out of memory throws std::bad_alloc.
class ByteWriter {
public:
    ByteWriter() = default;
    /// Storage comes from `storage`, which must outlive the writer.
    explicit ByteWriter(ByteStorage* storage) : m_storage(storage) {}
    ~ByteWriter() { Free(); }
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;
    ByteWriter(ByteWriter&& other) noexcept { Swap(other); }
    ByteWriter& operator=(ByteWriter&& other) noexcept
    {
        Swap(other);
        return *this;
    }

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_capacity; }
    bool Empty() const { return m_size == 0; }
    ByteView View() const { return {m_data, m_size}; }
    MutableByteView MutableView() { return {m_data, m_size}; }

    void U8(uint8_t value) { *Extend(1) = value; }
    void U16BE(uint16_t value) { StoreU16BE(Extend(2), value); }
    void U16LE(uint16_t value) { StoreU16LE(Extend(2), value); }
    void U24BE(uint32_t value) { StoreU24BE(Extend(3), value); }
    void U24LE(uint32_t value) { StoreU24LE(Extend(3), value); }
    void U32BE(uint32_t value) { StoreU32BE(Extend(4), value); }
    void U32LE(uint32_t value) { StoreU32LE(Extend(4), value); }
    void U64BE(uint64_t value) { StoreU64BE(Extend(8), value); }
    void U64LE(uint64_t value) { StoreU64LE(Extend(8), value); }
    void FourCC(const char (&tag)[5]) { U32BE(Korvel::FourCC(tag)); }
    /// `bytes` must not lie in this writer.
    void Write(ByteView bytes) { CopyBytes(Extend(bytes.size()), bytes); }
    void Text(std::string_view text) { Write(AsBytes(text)); }
    void Fill(size_t count, uint8_t value) { std::fill_n(Extend(count), count, value); }
    void Zeros(size_t count) { Fill(count, 0); }

    // Overwrite a field that was written earlier at `offset`.
    void PatchU8(size_t offset, uint8_t value) { m_data[offset] = value; }
    void PatchU16BE(size_t offset, uint16_t value) { StoreU16BE(&m_data[offset], value); }
    void PatchU16LE(size_t offset, uint16_t value) { StoreU16LE(&m_data[offset], value); }
    void PatchU24BE(size_t offset, uint32_t value) { StoreU24BE(&m_data[offset], value); }
    void PatchU32BE(size_t offset, uint32_t value) { StoreU32BE(&m_data[offset], value); }
    void PatchU32LE(size_t offset, uint32_t value) { StoreU32LE(&m_data[offset], value); }
    void PatchU64BE(size_t offset, uint64_t value) { StoreU64BE(&m_data[offset], value); }
    void PatchU64LE(size_t offset, uint64_t value) { StoreU64LE(&m_data[offset], value); }

    /// Appends `count` uninitialised bytes, for the caller to fill.
    uint8_t* Extend(size_t count)
    {
        if (count > m_capacity - m_size)
            Reserve(std::max({m_size + count, 2 * m_capacity, kFirstCapacity}));
        m_size += count;
        return m_data + m_size - count;
    }

    /// Out of line, so that Extend, inlined into every field write, stays a compare and an add.
    [[gnu::noinline]] void Reserve(size_t capacity)
    {
        if (capacity <= m_capacity)
            return;
        uint8_t* data = m_storage ? m_storage->Take(capacity) : new uint8_t[capacity];
        if (!data)
            throw std::bad_alloc();
        CopyBytes(data, View());
        const size_t size = m_size;
        Free();
        m_data = data;
        m_size = size;
        m_capacity = capacity;
    }

    void Truncate(size_t size) { m_size = std::min(size, m_size); }
    void Clear() { m_size = 0; }

    /// Removes the first `count` bytes and moves the rest down.
    void DropFront(size_t count)
    {
        count = std::min(count, m_size);
        m_size -= count;
        if (count != 0 && m_size != 0)
            std::memmove(m_data, m_data + count, m_size);
    }

    void Swap(ByteWriter& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_storage, other.m_storage);
    }

private:
    static constexpr size_t kFirstCapacity = 256;

    void Free() noexcept
    {
        if (m_storage && m_data)
            m_storage->Give(m_data, m_capacity);
        else
            delete[] m_data;
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    ByteStorage* m_storage = nullptr;
};

} // namespace Korvel
