#include "TsPrograms.h"

#include "Log.h"
#include "common/ByteReader.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {

struct StreamTypeRow {
    uint8_t streamType;
    uint32_t frameType;
    uint32_t encodeType;
};

constexpr StreamTypeRow kStreamTypes[] = {
    {0x02, kFrameVideo, kEncodeMpeg2},     {0x03, kFrameAudio, kEncodeMpegAudio},
    {0x04, kFrameAudio, kEncodeMpegAudio}, {0x0F, kFrameAudio, kEncodeAac},
    {0x10, kFrameVideo, kEncodeMpeg4},     {0x1B, kFrameVideo, kEncodeH264B},
    {0x20, kFrameVideo, kEncodeH264B},     {0x21, kFrameVideo, 6},
    {0x24, kFrameVideo, kEncodeH265},      {0x90, kFrameAudio, kEncodeG711A},
    {0x91, kFrameAudio, kEncodeG711U},     {0x92, kFrameAudio, 34},
};

/// The offset of the table section in the packet, or 0 when it lies outside.
uint32_t SectionOffset(const uint8_t* packet)
{
    uint32_t offset = 4;
    if (((packet[3] >> 4) & 3) == 3)
        offset += packet[4] + 1u;
    if (packet[1] & 0x40) {
        if (offset >= kTsPacketSize)
            return 0;
        offset += packet[offset] + 1u;
    }
    return offset < kTsPacketSize ? offset : 0;
}

} // namespace

CTsPrograms::CTsPrograms(IFrameCallBack* sink, CPayloadCopies* copies) : m_sink(sink), m_copies(copies)
{
    m_pmtProgramByPid.fill(-1);
    m_continuity.fill(-1);
}

void CTsPrograms::Clear()
{
    m_patSeen = false;
    m_pmtMap.clear();
    m_programs.clear();
    m_channels.clear();
    m_pmtProgramByPid.fill(-1);
    m_channelByPid.fill(nullptr);
    m_continuity.fill(-1);
    m_programTime = {};
}

void CTsPrograms::Describe(FrameInfo* frame)
{
    frame->programCount = uint16_t(m_pmtMap.size());
    const uint16_t number = frame->programNumber; // copied: the record is packed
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
    if (streamType >= 0x80 && streamType <= 0xFE) {
        *frameType = kFrameAudio;
        return 0;
    }
    return QZ_BAD_PARAMETER;
}

int32_t CTsPrograms::ParsePAT(const uint8_t* packet)
{
    const uint32_t offset = SectionOffset(packet);
    if (!offset)
        return 7;
    return ReadPat(ByteView(packet + offset, kTsPacketSize - offset));
}

int32_t CTsPrograms::ParsePMT(const uint8_t* packet, uint16_t pid)
{
    if (!m_patSeen)
        return 9;
    const uint32_t offset = SectionOffset(packet);
    if (!offset)
        return 9;
    return ReadPmt(ByteView(packet + offset, kTsPacketSize - offset), pid);
}

int32_t CTsPrograms::ReadPat(ByteView section)
{
    ByteReader in(section);
    in.Skip(1);                                        // table_id
    const uint32_t sectionLength = in.U16BE() & 0xFFF; // section_syntax_indicator, '0', reserved, section_length
    in.Skip(5);                                        // transport_stream_id .. last_section_number
    if (!in.Ok() || sectionLength > kTsPacketSize)
        return 7;
    const int32_t entries = (int32_t(sectionLength) - 9) / 4;
    for (int32_t k = 0; k < entries; ++k) {
        const uint16_t program = in.U16BE();      // program_number
        const uint16_t pid = in.U16BE() & 0x1FFF; // reserved, network_PID or program_map_PID
        if (!in.Ok())
            break;
        m_pmtMap[pid] = program;
        m_pmtProgramByPid[pid] = program;
    }
    m_patSeen = true;
    return 0;
}

int32_t CTsPrograms::ReadPmt(ByteView section, uint16_t pid)
{
    ByteReader in(section);
    const uint8_t tableId = in.U8();                   // table_id
    const uint32_t sectionLength = in.U16BE() & 0xFFF; // section_syntax_indicator, '0', reserved, section_length
    in.Skip(7);                                        // program_number .. PCR_PID
    const uint32_t infoLength = in.U16BE() & 0xFFF;    // reserved, program_info_length
    if (!in.Ok() || tableId != 2)
        return 9;
    const uint16_t program = m_pmtMap[pid];
    // The maker's date-time descriptor, when it comes first.
    ByteReader info(Slice(in.Rest(), 0, infoLength >= 8 ? 8 : 0));
    const uint8_t tag = info.U8();
    const uint8_t length = info.U8();
    const ByteView time = info.Take(6);
    if (info.Ok() && tag == 0xFF && length == 6)
        m_programTime = {uint32_t(time[0]) + 2000, time[1], time[2], time[3], time[4], time[5], 0};
    // The loop ends before the CRC_32, or with the bytes there are.
    const size_t loopEnd = sectionLength >= 1 ? 3 + sectionLength - 4 : 0;
    ByteReader streams(Slice(section, 0, loopEnd));
    streams.Skip(12 + infoLength);
    uint32_t videoIndex = 0;
    uint32_t audioIndex = 0;
    while (streams.Ok() && streams.Remaining() >= 5) {
        const uint8_t streamType = streams.U8();                 // stream_type
        const uint16_t elementaryPid = streams.U16BE() & 0x1FFF; // reserved, elementary_PID
        const uint32_t esInfoLength = streams.U16BE() & 0xFFF;   // reserved, ES_info_length
        uint32_t frameType = 0;
        uint32_t encodeType = 0;
        if (GetEncodeType(streamType, &frameType, &encodeType) == 0)
            AddStream(program, elementaryPid, frameType, encodeType,
                      frameType == kFrameVideo ? videoIndex++ : audioIndex++);
        streams.Skip(esInfoLength);
    }
    m_programs[program] = {pid, program, videoIndex, audioIndex};
    return 0;
}

int32_t CTsPrograms::AddStream(uint32_t program, uint16_t pid, uint32_t frameType, uint32_t encodeType, uint32_t index)
{
    if (pid == 0 || m_pmtProgramByPid[pid] >= 0)
        return 0; // A table PID carries no elementary stream.
    if (CTsChnStream* channel = m_channelByPid[pid]) {
        channel->Update(frameType, encodeType);
        return 0;
    }
    QZ_LOG(Platform::kLogInfo, "New CTsChnStream, Program %d, PID %d, Stream %d, FrameType %d\n", program, pid, index,
           frameType);
    auto channel = std::unique_ptr<CTsChnStream>(new (std::nothrow) CTsChnStream(program, pid, index));
    if (!channel)
        return kBufferNoData;
    channel->CreateESParser(frameType, encodeType, m_sink, m_copies);
    m_channelByPid[pid] = channel.get();
    m_channels[pid] = std::move(channel);
    return 0;
}

} // namespace Korvel::Sievra
