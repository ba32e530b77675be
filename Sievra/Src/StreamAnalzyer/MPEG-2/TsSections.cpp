#include "TsSections.h"

#include "TSChnStream.h"

namespace Korvel::Sievra {

void CTsSectionJoiner::Clear()
{
    m_section.clear();
    m_open = false;
    m_continuity = -1;
}

ByteView CTsSectionJoiner::Append(ByteView bytes, const std::function<void(ByteView)>& onSection)
{
    while (m_open && !bytes.empty()) {
        if (m_section.empty() && bytes[0] == 0xFF) {
            m_open = false; // stuffing up to the end of the packet
            return {};
        }
        // table_id and the 12-bit section_length first, then the rest of the section.
        const size_t need = m_section.size() < 3 ? 3 : WholeSize();
        const size_t take = std::min(need - m_section.size(), bytes.size());
        m_section.insert(m_section.end(), bytes.begin(), bytes.begin() + take);
        bytes = bytes.subspan(take);
        if (m_section.size() == 3 && WholeSize() > 3 + kMaxSectionLength) {
            Clear();
            return {};
        }
        if (m_section.size() >= 3 && m_section.size() == WholeSize()) {
            onSection(m_section);
            m_section.clear();
            return bytes;
        }
    }
    return {};
}

void CTsSectionJoiner::Input(const uint8_t* packet, const std::function<void(ByteView)>& onSection)
{
    const uint32_t control = (packet[3] >> 4) & 3; // adaptation_field_control
    if (!(control & 1))
        return; // no payload
    uint32_t offset = 4;
    if (control == 3)
        offset += packet[4] + 1u; // adaptation_field_length
    if (offset >= kTsPacketSize)
        return;
    const bool start = packet[1] & 0x40; // payload_unit_start_indicator
    const int continuity = packet[3] & 0x0F;
    if (m_open && !m_section.empty() && continuity != ((m_continuity + 1) & 0x0F)) {
        if (continuity == m_continuity && !start)
            return;        // a duplicate packet
        m_section.clear(); // a packet of the section went missing
        m_open = false;
    }
    m_continuity = continuity;
    ByteView payload(packet + offset, kTsPacketSize - offset);
    if (!start) {
        Append(payload, onSection);
        if (m_section.empty())
            m_open = false; // a new section begins only in a packet that says so
        return;
    }
    // pointer_field: the bytes before the new section end the one still open.
    const uint8_t pointer = payload[0];
    payload = payload.subspan(1);
    if (pointer > payload.size()) {
        Clear();
        return;
    }
    if (!m_section.empty())
        Append(payload.first(pointer), onSection);
    m_section.clear();
    m_open = true;
    for (ByteView rest = payload.subspan(pointer); m_open && !rest.empty();)
        rest = Append(rest, onSection);
    if (m_section.empty())
        m_open = false;
}

} // namespace Korvel::Sievra
