/*
 * Turns PAT and PMT packets into a set of channels, one for each elementary PID that is to be
 * followed. A PAT section records which PIDs carry a PMT and for which program; a PMT section on
 * such a PID then lists streams, whose stream types are mapped to frame and encode types before a
 * channel is made or updated. The PAT has to come first, since PMT packets are refused until one
 * has been read. The finished frames of the channels go to the sink given at construction, and
 * Describe adds the program and stream counts gathered here.
 */
#include "TsPrograms.h"

#include "Log.h"
#include "common/ByteReader.h"
#include "common/Crc32.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {

struct StreamTypeRow {
    uint8_t streamType;
    uint32_t frameType;
    uint32_t encodeType;
};

// Types listed here are matched before the 0x80 to 0xFE fallback in GetEncodeType, so 0x90 to 0x92
// keep their own encode types.
constexpr StreamTypeRow kStreamTypes[] = {
    {0x02, kFrameVideo, kEncodeMpeg2},     {0x03, kFrameAudio, kEncodeMpegAudio},
    {0x04, kFrameAudio, kEncodeMpegAudio}, {0x0F, kFrameAudio, kEncodeAac},
    {0x10, kFrameVideo, kEncodeMpeg4},     {0x1B, kFrameVideo, kEncodeH264B},
    {0x20, kFrameVideo, kEncodeH264B},     {0x21, kFrameVideo, 6},
    {0x24, kFrameVideo, kEncodeH265},      {0x90, kFrameAudio, kEncodeG711A},
    {0x91, kFrameAudio, kEncodeG711U},     {0x92, kFrameAudio, 34},
};

} // namespace

CTsPrograms::CTsPrograms(IFrameCallBack* sink, CPayloadCopies* copies) : m_sink(sink), m_copies(copies)
{
    // The counters run from 0 to 15, so -1 cannot be mistaken for a real one.
    m_continuity.fill(-1);
}

void CTsPrograms::ClearStreamMap()
{
    // Channels are owned by the map and destroyed without throwing, so the clear cannot fail and
    // "ClearStreamMap Error\n" has no cause here.
    m_channels.clear();
    // The slots index m_channelList, whose raw pointers refer to channels owned by m_channels. The
    // three are emptied together, or Channel() would return a destroyed channel or read past the
    // list.
    m_channelSlots.fill(0);
    m_channelList.clear();
}

void CTsPrograms::Clear()
{
    m_patSeen = false;
    m_pmtMap.clear();
    m_programs.clear();
    ClearStreamMap();
    m_tablePids.reset();
    m_continuity.fill(-1);
    m_programTime = {};
    // Drops half-joined sections too, so that bytes from before the clear are not joined to those
    // after it.
    m_sections.clear();
}

void CTsPrograms::Describe(FrameInfo* frame)
{
    frame->programCount = uint16_t(m_pmtMap.size());
    const uint16_t number = frame->programNumber; // copied: the record is packed
    // A program without a PMT so far gets a zeroed entry here, so its total is 0.
    const programeInfo& program = m_programs[number];
    frame->totalChannels = uint8_t(frame->frameType == kFrameVideo ? program.videoCount : program.audioCount);
}

int32_t CTsPrograms::GetEncodeType(uint32_t streamType, uint32_t* frameType, uint32_t* encodeType)
{
    *frameType = *encodeType = 0;
    for (const StreamTypeRow& row : kStreamTypes) {
        if (row.streamType == streamType) {
            *frameType = row.frameType;
            *encodeType = row.encodeType;
            return 0;
        }
    }
    QZ_LOG(Platform::kLogWarn, "Ts StreamType %d is invailed\n", streamType);
    // An unlisted type in this range is followed as audio with encode type 0: 0x81 is logged, then
    // still returns 0. An unlisted 0x06 is refused, with both outputs left at 0.
    if (streamType >= 0x80 && streamType <= 0xFE) {
        *frameType = kFrameAudio;
        return 0;
    }
    return QZ_BAD_PARAMETER;
}

bool CTsPrograms::Intact(ByteView section, uint16_t pid)
{
    // The CRC_32 is chosen so that the CRC of the whole section, its own four bytes included, is zero.
    if (section.size() >= 4 && Crc32Mpeg(section) == 0)
        return true;
    QZ_LOG(Platform::kLogWarn, "Ts table on PID %d fails its CRC, the previous one stays\n", pid);
    return false;
}

int32_t CTsPrograms::ParsePAT(const uint8_t* packet)
{
    // Stays in place when no section is completed by this packet or the completed one fails its
    // CRC.
    int32_t result = QZ_INDEX_OUT_OF_RANGE;
    m_sections[0].Input(packet, [&](ByteView section) {
        if (Intact(section, 0))
            result = ReadPat(section);
    });
    return result;
}

int32_t CTsPrograms::ParsePMT(const uint8_t* packet, uint16_t pid)
{
    if (!m_patSeen)
        return QZ_FILE_BAD_FORMAT;
    // One reference for the callback's captures keeps it within std::function's own storage: a table packet
    // allocates nothing.
    struct {
        CTsPrograms* programs;
        uint16_t pid;
        int32_t result;
    } call = {this, pid, QZ_FILE_BAD_FORMAT};
    // Each PID has its own joiner, so tables whose packets interleave do not mix.
    m_sections[pid].Input(packet, [&call](ByteView section) {
        if (call.programs->Intact(section, call.pid) && call.programs->ReadPmt(section, call.pid) == QZ_OK)
            call.result = QZ_OK;
    });
    return call.result;
}

int32_t CTsPrograms::ReadPat(ByteView section)
{
    ByteReader in(section.first(section.size() - 4));  // without the CRC_32
    in.Skip(1);                                        // table_id
    const uint32_t sectionLength = in.U16BE() & 0xFFF; // section_syntax_indicator, '0', reserved, section_length
    in.Skip(5);                                        // transport_stream_id .. last_section_number
    if (!in.Ok())
        return QZ_INDEX_OUT_OF_RANGE;
    // section_length counts the 5 bytes skipped above, the entries of 4 bytes each and the 4-byte
    // CRC: 17 gives (17 - 9) / 4 = 2 entries. The signed arithmetic makes a length below 9 yield
    // no entries instead of a huge count.
    const int32_t entries = (int32_t(sectionLength) - 9) / 4;
    for (int32_t k = 0; k < entries; ++k) {
        const uint16_t program = in.U16BE();      // program_number
        const uint16_t pid = in.U16BE() & 0x1FFF; // reserved, network_PID or program_map_PID
        if (!in.Ok())
            break;
        // Entries add to or overwrite those of earlier PATs; they go only with Clear().
        m_pmtMap[pid] = program;
        m_tablePids.set(pid);
    }
    m_patSeen = true;
    return QZ_OK;
}

int32_t CTsPrograms::ReadPmt(ByteView section, uint16_t pid)
{
    ByteReader in(section.first(section.size() - 4)); // without the CRC_32
    const uint8_t tableId = in.U8();                  // table_id
    in.Skip(9);                                       // section_length .. PCR_PID
    const uint32_t infoLength = in.U16BE() & 0xFFF;   // reserved, program_info_length
    const ByteView info = in.Take(infoLength);
    if (!in.Ok() || tableId != 2)
        return QZ_FILE_BAD_FORMAT;
    // Every entry is read before any is acted upon.
    std::vector<PmtStream>& streams = m_pmtStreams;
    streams.clear();
    // An entry has 5 fixed bytes before its descriptors, so a shorter tail is not read as one.
    while (in.Remaining() >= 5) {
        const uint8_t streamType = in.U8();                 // stream_type
        const uint16_t elementaryPid = in.U16BE() & 0x1FFF; // reserved, elementary_PID
        const uint32_t esInfoLength = in.U16BE() & 0xFFF;   // reserved, ES_info_length
        streams.push_back({streamType, elementaryPid});
        in.Skip(esInfoLength);
    }
    // The number comes from the PAT's entry for this PID; the section's own program_number was
    // skipped above.
    const uint16_t program = m_pmtMap[pid];
    // The maker's date-time descriptor, when it comes first.
    ByteReader time(info);
    const uint8_t tag = time.U8();
    const uint8_t length = time.U8();
    const ByteView fields = time.Take(6);
    // Ok() is tested first because a short or empty info leaves no six bytes to index. The first
    // byte counts years from 2000, so 24 gives 2024. Without this descriptor the earlier time
    // stays.
    if (time.Ok() && tag == 0xFF && length == 6)
        m_programTime = {uint32_t(fields[0]) + 2000, fields[1], fields[2], fields[3], fields[4], fields[5], 0};
    uint32_t videoIndex = 0;
    uint32_t audioIndex = 0;
    // Video and audio are numbered separately, and refused types take no number: H.264, AAC and
    // MPEG audio get 0, 0 and 1, leaving counts of 1 and 2.
    for (const PmtStream& stream : streams) {
        uint32_t frameType = 0;
        uint32_t encodeType = 0;
        if (GetEncodeType(stream.streamType, &frameType, &encodeType) == 0)
            AddStream(program, stream.pid, frameType, encodeType,
                      frameType == kFrameVideo ? videoIndex++ : audioIndex++);
    }
    m_programs[program] = {pid, program, videoIndex, audioIndex};
    return QZ_OK;
}

int32_t CTsPrograms::AddStream(uint32_t program, uint16_t pid, uint32_t frameType, uint32_t encodeType, uint32_t index)
{
    if (pid == 0 || IsTablePid(pid))
        return 0; // A table PID carries no elementary stream.
    // A repeated PMT keeps the existing channel, with the program and index it was made with, and
    // only passes it the types again.
    if (CTsChnStream* channel = Channel(pid)) {
        channel->Update(frameType, encodeType);
        return 0;
    }
    QZ_LOG(Platform::kLogInfo, "New CTsChnStream, Program %d, PID %d, Stream %d, FrameType %d\n", program, pid, index,
           frameType);
    auto channel = std::unique_ptr<CTsChnStream>(new (std::nothrow) CTsChnStream(program, pid, index));
    if (!channel)
        return kBufferNoData;
    channel->CreateESParser(frameType, encodeType, m_sink, m_copies);
    m_channelList.push_back(channel.get());
    // Taken after the push, the size is the place plus one: the first channel gets slot 1, which
    // Channel() turns back into place 0, while 0 still means none.
    m_channelSlots[pid] = uint16_t(m_channelList.size());
    m_channels[pid] = std::move(channel);
    return 0;
}

} // namespace Korvel::Sievra
