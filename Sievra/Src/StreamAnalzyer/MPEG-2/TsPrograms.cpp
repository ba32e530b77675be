#include "TsPrograms.h"

#include "Log.h"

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
    if (!offset || offset + 8 > kTsPacketSize)
        return 7;
    const uint8_t* section = packet + offset;
    const uint32_t sectionLength = LoadU16BE(section + 1) & 0xFFF;
    if (sectionLength > kTsPacketSize)
        return 7;
    const int32_t entries = (int32_t(sectionLength) - 9) / 4;
    for (int32_t k = 0; k < entries; ++k) {
        const uint32_t entry = offset + 8 + 4 * uint32_t(k);
        if (entry + 4 > kTsPacketSize)
            break;
        const uint16_t program = LoadU16BE(packet + entry);
        const uint16_t pid = LoadU16BE(packet + entry + 2) & 0x1FFF;
        m_pmtMap[pid] = program;
        m_pmtProgramByPid[pid] = program;
    }
    m_patSeen = true;
    return 0;
}

int32_t CTsPrograms::ParsePMT(const uint8_t* packet, uint16_t pid)
{
    if (!m_patSeen)
        return 9;
    const uint32_t offset = SectionOffset(packet);
    if (!offset || offset + 12 > kTsPacketSize || packet[offset] != 2)
        return 9;
    const uint8_t* section = packet + offset;
    const uint32_t room = kTsPacketSize - offset;
    const uint16_t program = m_pmtMap[pid];
    const uint32_t sectionLength = LoadU16BE(section + 1) & 0xFFF;
    const uint32_t infoLength = LoadU16BE(section + 10) & 0xFFF;
    if (infoLength >= 8 && 12 + 8 <= room && section[12] == 0xFF && section[13] == 6) {
        const uint8_t* d = section + 12;
        m_programTime = {uint32_t(d[2]) + 2000, d[3], d[4], d[5], d[6], d[7], 0};
    }
    // The loop ends with the section or the packet, whichever comes first: sections are not joined.
    const uint32_t loopEnd = std::min<uint32_t>(room, sectionLength >= 1 ? 3 + sectionLength - 4 : 0);
    uint32_t videoIndex = 0;
    uint32_t audioIndex = 0;
    for (uint32_t entry = 12 + infoLength; entry + 5 <= loopEnd;) {
        const uint8_t streamType = section[entry];
        const uint16_t elementaryPid = LoadU16BE(section + entry + 1) & 0x1FFF;
        const uint32_t esInfoLength = LoadU16BE(section + entry + 3) & 0xFFF;
        uint32_t frameType = 0;
        uint32_t encodeType = 0;
        if (GetEncodeType(streamType, &frameType, &encodeType) == 0)
            AddStream(program, elementaryPid, frameType, encodeType,
                      frameType == kFrameVideo ? videoIndex++ : audioIndex++);
        entry += 5 + esInfoLength;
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
