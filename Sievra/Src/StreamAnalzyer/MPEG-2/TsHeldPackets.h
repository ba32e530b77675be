// Packets that arrive before the tables that name their PIDs. Senders start a stream wherever a viewer tuned in
// and repeat their tables only now and then, so a group's key picture may come before the first PMT; held, it is
// parsed once the PMT has named its stream, rather than lost with every picture that refers to it.
#pragma once

#include "TsPrograms.h"

#include <vector>

namespace Korvel::Sievra {

class CTsHeldPackets {
public:
    /// Beyond this the stream's tables are taken to be missing, and nothing is held.
    static constexpr size_t kMaxBytes = 4u << 20;

    /// Keeps a packet of a PID that no table has named yet, with its stream position; only until the first PMT.
    void Hold(const uint8_t* packet, uint64_t position)
    {
        const uint16_t pid = TsPidOf(packet);
        // The tables of the standard's own PIDs and the null packets are never elementary streams.
        if (m_released || pid < kFirstElementaryPid || pid == kNullPid)
            return;
        if (m_bytes.size() + kTsPacketSize > kMaxBytes) {
            Release();
            return;
        }
        m_bytes.insert(m_bytes.end(), packet, packet + kTsPacketSize);
        m_positions.push_back(position);
    }

    /// After the first PMT: hands each held packet to `feed`(packet, position) in order, then holds no more.
    template <typename Feed>
    void Replay(Feed&& feed)
    {
        for (size_t i = 0; i < m_positions.size(); ++i)
            feed(m_bytes.data() + i * kTsPacketSize, m_positions[i]);
        Release();
    }

    bool Holding() const { return !m_released; }
    /// A seek: what was held no longer joins what comes next.
    void Forget()
    {
        m_bytes.clear();
        m_positions.clear();
    }

private:
    static constexpr uint16_t kFirstElementaryPid = 0x20;
    static constexpr uint16_t kNullPid = 0x1FFF;

    void Release()
    {
        m_released = true;
        std::vector<uint8_t>().swap(m_bytes);
        std::vector<uint64_t>().swap(m_positions);
    }

    bool m_released = false;
    std::vector<uint8_t> m_bytes;
    std::vector<uint64_t> m_positions;
};

} // namespace Korvel::Sievra
