#include "platform/Packet.h"

#include <cstring>

namespace Korvel::Memory {

CPacket::CPacket(size_t size) : m_bytes(std::make_shared<std::vector<uint8_t>>(size)) {}

void CPacket::resize(size_t size)
{
    // A packet that is the only holder of its storage keeps it: a writer that trims a packet made with room to
    // spare costs nothing.
    if (m_bytes && m_bytes.use_count() == 1) {
        m_bytes->resize(size);
        return;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    if (m_bytes)
        std::memcpy(bytes->data(), m_bytes->data(), std::min(size, m_bytes->size()));
    m_bytes = std::move(bytes);
}

void CBuffer::putBuffer(const void* data, size_t size)
{
    if (!data || !size)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

} // namespace Korvel::Memory
