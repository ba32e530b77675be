// Reference-counted byte buffers that the component interfaces pass around.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

/// Marks what the shared libraries let applications see; the libraries' export lists decide the rest.
#ifndef KORVEL_EXPORT
#define KORVEL_EXPORT __attribute__((visibility("default")))
#endif

namespace Korvel::Memory {

/// A packet of bytes whose copies share one storage.
class KORVEL_EXPORT CPacket {
public:
    CPacket() = default;
    /// A packet of `size` zero bytes.
    explicit CPacket(size_t size);

    uint8_t* getBuffer() { return m_bytes ? m_bytes->data() : nullptr; }
    const uint8_t* getBuffer() const { return m_bytes ? m_bytes->data() : nullptr; }
    size_t size() const { return m_bytes ? m_bytes->size() : 0; }
    bool valid() const { return m_bytes != nullptr; }
    /// Changes the size, keeping the bytes that fit; the storage is no longer shared afterwards.
    void resize(size_t size);

private:
    std::shared_ptr<std::vector<uint8_t>> m_bytes;
};

/// A growable buffer that bytes are put into.
class CBuffer {
public:
    void putBuffer(const void* data, size_t size);
    const uint8_t* getBuffer() const { return m_bytes.data(); }
    uint8_t* getBuffer() { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    void resize(size_t size) { m_bytes.resize(size); }
    void reset() { m_bytes.clear(); }

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace Korvel::Memory
