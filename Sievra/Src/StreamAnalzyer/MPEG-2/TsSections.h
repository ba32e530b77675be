// The sections of one table PID, joined across the packets that carry them.
#pragma once

#include "common/Bytes.h"

#include <functional>

namespace Korvel::Sievra {

class CTsSectionJoiner {
public:
    /// A PAT or PMT section is at most this long after its section_length field.
    static constexpr uint32_t kMaxSectionLength = 1021;

    /// Takes one 188-byte packet of the PID and hands every section it completes to `onSection`, from its
    /// table_id to its CRC_32 inclusive. Nothing is checked but the lengths and the continuity of the packets.
    void Input(const uint8_t* packet, const std::function<void(ByteView)>& onSection);
    void Clear();

private:
    /// Adds bytes to the open section; returns the bytes that follow a section it completed.
    ByteView Append(ByteView bytes, const std::function<void(ByteView)>& onSection);

    /// The section's size from its first three bytes.
    size_t WholeSize() const { return 3 + size_t(LoadU16BE(&m_section[1]) & 0xFFF); }

    Bytes m_section;
    bool m_open = false;
    int m_continuity = -1;
};

} // namespace Korvel::Sievra
