// What the tables of a transport stream say: the PAT's programs and their PMT PIDs, each PMT's elementary streams
// with one channel each, the program date-time descriptor and the continuity counter of every PID. The stream and
// the file analyzers each keep one.
#pragma once

#include "PayloadCopies.h"
#include "StreamAnalyzer.h"
#include "TSChnStream.h"
#include "TsSections.h"

#include <array>
#include <bitset>
#include <map>
#include <memory>
#include <vector>

namespace Korvel::Sievra {

/// What the latest table of a program said.
struct programeInfo {
    uint16_t pmtPid;
    uint16_t programNumber;
    uint32_t videoCount;
    uint32_t audioCount;
};

inline uint16_t TsPidOf(const uint8_t* packet)
{
    return uint16_t((packet[1] & 0x1F) << 8 | packet[2]);
}

class CTsPrograms {
public:
    static constexpr uint32_t kPidCount = 8192;

    /// The channels made for the streams of the PMTs deliver to `sink`, their bytes kept in `copies` when given.
    CTsPrograms(IFrameCallBack* sink, CPayloadCopies* copies);

    /// (stream_type) → frame type and encode type; 0 when the stream is to be followed, else 6.
    static int32_t GetEncodeType(uint32_t streamType, uint32_t* frameType, uint32_t* encodeType);

    // A packet of a table PID. Its sections are joined across packets, and a section is acted upon only once it
    // is whole and its CRC holds; one that fails it is logged and the previous table stays.
    /// 0 when the packet completed a PAT section, else 7.
    int32_t ParsePAT(const uint8_t* packet);
    /// 0 when the packet completed a PMT section, else 9 (before a PAT too).
    int32_t ParsePMT(const uint8_t* packet, uint16_t pid);
    /// The PID carries a PMT.
    bool IsTablePid(uint16_t pid) const { return m_tablePids.test(pid); }
    CTsChnStream* Channel(uint16_t pid) const
    {
        const uint16_t slot = m_channelSlots[pid];
        return slot ? m_channelList[slot - 1] : nullptr;
    }
    /// The continuity counter of the PID's last packet, -1 before one.
    int8_t& Continuity(uint16_t pid) { return m_continuity[pid]; }
    const QZ_TIME& ProgramTime() const { return m_programTime; }
    /// A channel's frame: the number of programs, and the number of streams of its kind in its program.
    void Describe(FrameInfo* frame);
    const std::map<uint16_t, std::unique_ptr<CTsChnStream>>& Channels() const { return m_channels; }
    /// Deletes every channel and empties the channel map.
    void ClearStreamMap();
    /// Forgets every table, channel and counter.
    void Clear();

private:
    static bool Intact(ByteView section, uint16_t pid);
    /// One whole section, from its table_id to its CRC_32.
    int32_t ReadPat(ByteView section);
    int32_t ReadPmt(ByteView section, uint16_t pid);
    int32_t AddStream(uint32_t program, uint16_t pid, uint32_t frameType, uint32_t encodeType, uint32_t index);

    struct PmtStream {
        uint8_t streamType;
        uint16_t pid;
    };

    IFrameCallBack* m_sink;
    CPayloadCopies* m_copies;
    /// The entries of the PMT being read, in storage kept from table to table.
    std::vector<PmtStream> m_pmtStreams;
    bool m_patSeen = false;
    std::map<uint16_t, uint16_t> m_pmtMap;
    std::map<uint16_t, programeInfo> m_programs;
    std::map<uint16_t, std::unique_ptr<CTsChnStream>> m_channels;
    /// Constant-time lookups beside the maps, small because every analyzer of a stream fills its own at start: the
    /// PIDs that carry a PMT, and the channel of a PID as 1 + its place in m_channelList (0 none).
    std::bitset<kPidCount> m_tablePids;
    std::array<uint16_t, kPidCount> m_channelSlots{};
    std::vector<CTsChnStream*> m_channelList;
    std::array<int8_t, kPidCount> m_continuity;
    QZ_TIME m_programTime{};
    /// The sections being joined, by table PID.
    std::map<uint16_t, CTsSectionJoiner> m_sections;
};

} // namespace Korvel::Sievra
