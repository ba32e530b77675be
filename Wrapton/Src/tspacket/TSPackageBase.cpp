#include "TSPackageBase.h"

#include "Log.h"
#include "MpegShared.h"
#include "common/Crc32.h"
#include "tool/WriterTools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Korvel::Wrapton {
namespace {

constexpr uint64_t kPcrLead = 900; // 10 ms ahead of the decoding time
// How far the PCR waits for a stream that lags the other: ffmpeg carries up to 0.7 s of sound in one PES, written
// after the pictures of that time. A stream further behind has fallen silent, and the PCR goes on without it.
constexpr uint64_t kPcrHoldBack = 90000;
// How much further than the frames' own times a PCR may run from the one before, where it lags them: a reader takes
// a larger step for a break in the clock, and shifts the times after it.
constexpr uint64_t kPcrCatchUp = 9000;
// The payload of an audio PES whose 16-bit length holds its optional header of 3 + 5 bytes.
constexpr uint32_t kMaxAudioPesPayload = 0xFFFF - 8;

struct StreamTypeRow {
    uint32_t encodeType;
    uint8_t streamType;
};

constexpr StreamTypeRow kVideoStreamTypes[] = {
    {kEncodeMpeg4, 0x10}, {kEncodeH264, 0x1B},  {kEncodeH264B, 0x1B},
    {kEncodeH264C, 0x1B}, {kEncodeMpeg2, 0x02}, {kEncodeH265, 0x24},
};
constexpr StreamTypeRow kAudioStreamTypes[] = {
    {kEncodeG711A, 0x90}, {kEncodeG711U, 0x91}, {kEncodeAac, 0x0F}, {kEncodeMpegAudio, 0x04}};

uint8_t LookUp(std::span<const StreamTypeRow> rows, uint32_t encodeType)
{
    for (const StreamTypeRow& row : rows)
        if (row.encodeType == encodeType)
            return row.streamType;
    return 0;
}

constexpr uint8_t kVideoStreamId = 0xE0;
constexpr uint8_t kAudioStreamId = 0xC0;
constexpr uint8_t kPatTableId = 0x00;
constexpr uint8_t kPmtTableId = 0x02;
constexpr uint16_t kTransportStreamId = 1;
constexpr uint16_t kProgramNumber = 1;
constexpr uint16_t kPatPid = 0x0000;
constexpr uint16_t kNoPid = 0x1FFF;

/// The section's header up to its section_length, which CloseSection fills in.
void OpenSection(FieldWriter& out, uint8_t tableId)
{
    out.Bits(8, tableId); // table_id
    out.Flag(true);       // section_syntax_indicator
    out.Flag(false);      // '0'
    out.Bits(2, 0b11);    // reserved
    out.Bits(12, 0);      // section_length, set by CloseSection
}

/// Sets the section_length of the section that begins at `start` from what was written of it, appends its CRC_32,
/// and stuffs the rest of the packet.
void CloseSection(FieldWriter& out, size_t start)
{
    const size_t length = out.Size() - (start + 3) + 4; // what follows section_length, with the CRC_32
    uint8_t* section = out.Data() + start;
    section[1] = uint8_t((section[1] & 0xF0) | (length >> 8 & 0x0F));
    section[2] = uint8_t(length);
    out.Bits(32, Crc32Mpeg(ByteView(section, out.Size() - start))); // CRC_32
    out.Fill(kTsPacketSize - out.Size(), 0xFF);
}

// The payload room of a PES packet: 188 bytes less the header, the adaptation field's length and flags, and in the
// first packet of a timed PES the PCR.
constexpr uint32_t kFullPayload = 182;
constexpr uint32_t kFirstPayload = 176;

// Copies PES bytes from a list of pieces, in order.
class PieceCursor {
public:
    explicit PieceCursor(std::span<const PesPiece> pieces) : m_pieces(pieces) {}

    void CopyTo(uint8_t* out, uint32_t length)
    {
        // Most packets take their bytes from the middle of the frame's payload, and nearly all of them a full
        // packet's worth. A copy whose length the compiler knows only to be small becomes a string move, slow to
        // start for so few bytes; with the length fixed it becomes a few vector moves.
        if (m_index < m_pieces.size() && m_pieces[m_index].length - m_offset > length) {
            const uint8_t* from = m_pieces[m_index].data + m_offset;
            if (length == kFullPayload)
                std::memcpy(out, from, kFullPayload);
            else if (length == kFirstPayload)
                std::memcpy(out, from, kFirstPayload);
            else
                std::memcpy(out, from, length);
            m_offset += length;
            return;
        }
        while (length > 0) {
            const PesPiece& piece = m_pieces[m_index];
            const uint32_t take = std::min(length, piece.length - m_offset);
            std::memcpy(out, piece.data + m_offset, take);
            out += take;
            length -= take;
            m_offset += take;
            if (m_offset == piece.length) {
                ++m_index;
                m_offset = 0;
            }
        }
    }

    /// How many whole runs of `length` bytes the current piece still holds; Take hands them out.
    uint32_t WholeRuns(uint32_t length) const
    {
        return m_index < m_pieces.size() ? (m_pieces[m_index].length - m_offset) / length : 0;
    }

    /// The next `length` bytes, which WholeRuns said the current piece holds; moves past them.
    const uint8_t* Take(uint32_t length)
    {
        if (length == 0)
            return nullptr;
        const uint8_t* from = m_pieces[m_index].data + m_offset;
        m_offset += length;
        if (m_offset == m_pieces[m_index].length) {
            ++m_index;
            m_offset = 0;
        }
        return from;
    }

private:
    std::span<const PesPiece> m_pieces;
    size_t m_index = 0;
    uint32_t m_offset = 0;
};

/// Writes `count` packets from the middle of a PES, each of `header` with the continuity counter `cc`, which it
/// advances, an adaptation field of its flags alone and 182 bytes of `payload`.
void WriteMiddlePackets(uint8_t* out, const uint8_t* payload, uint32_t count, uint32_t header, uint8_t& cc)
{
    for (uint32_t i = 0; i < count; ++i) {
        StoreU32BE(out, header | cc); // continuity_counter
        cc = (cc + 1) & 15;
        out[4] = 1; // adaptation_field_length
        out[5] = 0; // no indicator, no PCR
        std::memcpy(out + 6, payload, kFullPayload);
        payload += kFullPayload;
        out += kTsPacketSize;
    }
}

} // namespace

CTSPackageBase::CTSPackageBase() = default;

uint8_t CTSPackageBase::Get_Video_Stream_Type(uint32_t encodeType)
{
    return LookUp(kVideoStreamTypes, encodeType);
}

uint8_t CTSPackageBase::Get_Audio_Stream_Type(uint32_t encodeType)
{
    return LookUp(kAudioStreamTypes, encodeType);
}

int32_t CTSPackageBase::Packet_One_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame,
                                         WTOutFrameInfo* outInfo)
{
    if (!dest) {
        WT_LOG(Platform::kLogWarn, "Pointer %s is NULL.\n", "pDestBuf");
        return -1;
    }
    if (destLen <= 0) {
        WT_LOG(Platform::kLogWarn, "Size %s is zero.\n", "nDestLen");
        return -1;
    }
    if (!frame) {
        WT_LOG(Platform::kLogWarn, "Pointer %s is NULL.\n", "pFrameInfo");
        return -1;
    }
    int32_t result = -1;
    if (frame->frameType == kFrameVideo) {
        result = Packet_Video_Frame(dest, destLen, frame);
        if (result >= 0)
            ++m_videoFrames;
        if (outInfo) {
            outInfo->pts = m_videoPts / 90;
            outInfo->dts = m_videoDts / 90;
            outInfo->one = 1;
            outInfo->encodeType = frame->encodeType;
            outInfo->widthOrChannels = frame->width;
            outInfo->heightOrBitsPerSample = frame->height;
            outInfo->frameRateOrSampleRate = m_frameRate;
        }
    } else if (frame->frameType == kFrameAudio) {
        result = Packet_Audio_Frame(dest, destLen, frame);
        if (result >= 0)
            ++m_audioFrames;
        if (outInfo) {
            outInfo->pts = m_audioPts / 90;
            outInfo->dts = ~uint64_t(0);
            outInfo->one = 1;
            outInfo->encodeType = frame->encodeType;
            outInfo->widthOrChannels = frame->channels;
            outInfo->heightOrBitsPerSample = frame->bitsPerSample;
            outInfo->frameRateOrSampleRate = frame->samplesPerSec;
            StoreU32LE(outInfo->tail48, frame->bitRate);
        }
    } else {
        WT_LOG(Platform::kLogWarn, "Frame type(%d) not support.\n", frame->frameType);
        if (outInfo)
            outInfo->valid = 0;
    }
    return result;
}

bool CTSPackageBase::Init_Header_Info(const WTHeaderInfo* header)
{
    if (!header)
        return true;
    if (header->videoPresent) {
        m_videoStreamType = Get_Video_Stream_Type(header->videoEncodeType);
        m_frameRate = header->videoFrameRate >= 1 ? uint32_t(header->videoFrameRate) : 0;
    }
    if (header->audioPresent)
        m_audioStreamType = Get_Audio_Stream_Type(header->audioEncodeType);
    if (header->baseTimestamp != 0xFFFFFFFF) {
        m_clock = header->baseTimestamp;
        m_rebase = true;
    }
    return true;
}

void CTSPackageBase::Announce(const WTFrameInfo* frame)
{
    if (frame->frameType == kFrameVideo) {
        m_videoStreamType = Get_Video_Stream_Type(frame->encodeType);
    } else if (frame->frameType == kFrameAudio) {
        m_audioStreamType = Get_Audio_Stream_Type(frame->encodeType);
        m_announcedAudio = true;
        m_announcedAudioTime = frame->timestamp;
    }
}

int32_t CTSPackageBase::Packet_Video_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame)
{
    if (Init_Encode_Type(frame) < 0)
        return -1;
    // The clock advances before the sub type is examined, also for a frame refused below.
    Init_Video_Parameters(frame);
    Calc_Video_Timestamp(frame);
    if (IsKeySubType(frame->subType)) {
        m_keyFrameSeen = true;
        return Packet_I_Frame(dest, destLen, frame);
    }
    if (m_keyFrameSeen && IsPredictedSubType(frame->subType))
        return Packet_P_Frame(dest, destLen, frame);
    WT_LOG(Platform::kLogWarn, "Frame sub type(%d) not support.\n", frame->subType);
    return -1;
}

int32_t CTSPackageBase::PacketTables(uint8_t* dest, int32_t destLen)
{
    const int32_t pat = Packet_TSPack_PAT(dest, destLen);
    if (pat < 0)
        return -1;
    const int32_t pmt = Packet_TSPack_PMT(dest + pat, destLen - pat);
    if (pmt < 0)
        return -1;
    return pat + pmt;
}

int32_t CTSPackageBase::Packet_I_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame)
{
    const int32_t tables = PacketTables(dest, destLen);
    if (tables < 0)
        return -1;
    const int32_t pes = Packet_Video_PES(dest + tables, destLen - tables, frame);
    return pes < 0 ? -1 : tables + pes;
}

int32_t CTSPackageBase::Packet_P_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame)
{
    return Packet_Video_PES(dest, destLen, frame);
}

int32_t CTSPackageBase::Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame)
{
    if (Init_Encode_Type(frame) < 0)
        return -1;
    Init_Start_Time(frame);
    Calc_Audio_Timestamp(frame);
    int32_t written = 0;
    if (m_audioFrames % 10 == 0) {
        written = PacketTables(dest, destLen);
        if (written < 0)
            return -1;
    }
    const int32_t pes = Packet_Audio_PES(dest + written, destLen - written, frame);
    if (pes < 0)
        return -1;
    m_audioDuration = AudioDurationTicks(frame);
    return written + pes;
}

int32_t CTSPackageBase::Packet_TSPack_PAT(uint8_t* dest, int32_t destLen)
{
    if (destLen < kTsPacketSize) {
        WT_LOG(Platform::kLogWarn, "pDestBuf's size(%d) is not enough to hold a TS pack.\n", destLen);
        return -1;
    }
    FieldWriter out(dest, kTsPacketSize);
    out.Bits(32, PacketHeader(kPatPid, true, false, m_ccPat));
    out.Bits(8, 0); // pointer_field
    const size_t section = out.Size();
    OpenSection(out, kPatTableId);
    out.Bits(16, kTransportStreamId); // transport_stream_id
    out.Bits(2, 0b11);                // reserved
    out.Bits(5, 0);                   // version_number
    out.Flag(true);                   // current_next_indicator
    out.Bits(8, 0);                   // section_number
    out.Bits(8, 0);                   // last_section_number
    out.Bits(16, kProgramNumber);     // program_number
    out.Bits(3, 0b111);               // reserved
    out.Bits(13, m_pmtPid);           // program_map_PID
    CloseSection(out, section);
    const int32_t after = AfterPacket(dest + kTsPacketSize, destLen - kTsPacketSize, PacketKind::kPat);
    return after < 0 ? -1 : kTsPacketSize + after;
}

uint32_t CTSPackageBase::PacketHeader(uint16_t pid, bool unitStart, bool adaptation, uint8_t& cc)
{
    const uint32_t header = 0x47u << 24                         // sync_byte
                            | 0u << 23                          // transport_error_indicator
                            | uint32_t(unitStart) << 22         // payload_unit_start_indicator
                            | 0u << 21                          // transport_priority
                            | uint32_t(pid & 0x1FFF) << 8       // PID
                            | 0u << 6                           // transport_scrambling_control
                            | (adaptation ? 0b11u : 0b01u) << 4 // adaptation_field_control
                            | cc;                               // continuity_counter
    cc = (cc + 1) & 15;
    return header;
}

uint16_t CTSPackageBase::PmtPcrPid() const
{
    if (m_videoStreamType)
        return m_videoPid;
    if (m_audioStreamType)
        return m_audioPid;
    return 0xFFFF;
}

int32_t CTSPackageBase::Packet_TSPack_PMT(uint8_t* dest, int32_t destLen)
{
    if (destLen < kTsPacketSize) {
        WT_LOG(Platform::kLogWarn, "pDestBuf's size(%d) is not enough to hold a TS pack.\n", destLen);
        return -1;
    }
    if (m_videoStreamType != m_pmtVideoStreamType || m_audioStreamType != m_pmtAudioStreamType) {
        if (m_pmtVideoStreamType != 0 || m_pmtAudioStreamType != 0)
            m_pmtVersion = (m_pmtVersion + 1) & 31;
        m_pmtVideoStreamType = m_videoStreamType;
        m_pmtAudioStreamType = m_audioStreamType;
    }
    AfterPmtVersion();
    FieldWriter out(dest, kTsPacketSize);
    out.Bits(32, PacketHeader(m_pmtPid, true, false, m_ccPmt));
    out.Bits(8, 0); // pointer_field
    const size_t section = out.Size();
    OpenSection(out, kPmtTableId);
    out.Bits(16, kProgramNumber); // program_number
    out.Bits(2, 0b11);            // reserved
    out.Bits(5, m_pmtVersion);    // version_number
    out.Flag(true);               // current_next_indicator
    out.Bits(8, 0);               // section_number
    out.Bits(8, 0);               // last_section_number
    m_pmtPcrPid = PmtPcrPid();
    out.Bits(3, 0b111);                                                  // reserved
    out.Bits(13, m_pmtPcrPid == 0xFFFF ? kNoPid : m_pmtPcrPid & kNoPid); // PCR_PID
    out.Bits(4, 0b1111);                                                 // reserved
    out.Bits(12, 0);                                                     // program_info_length
    auto entry = [&out](uint8_t streamType, uint16_t pid) {
        out.Bits(8, streamType); // stream_type
        out.Bits(3, 0b111);      // reserved
        out.Bits(13, pid);       // elementary_PID
        out.Bits(4, 0b1111);     // reserved
        out.Bits(12, 0);         // ES_info_length
    };
    if (m_videoStreamType)
        entry(m_videoStreamType, m_videoPid);
    if (m_audioStreamType)
        entry(m_audioStreamType, m_audioPid);
    CloseSection(out, section);
    const int32_t after = AfterPacket(dest + kTsPacketSize, destLen - kTsPacketSize, PacketKind::kPmt);
    return after < 0 ? -1 : kTsPacketSize + after;
}

int32_t CTSPackageBase::Packet_TSPack_PES(uint8_t* dest, int32_t destLen, std::span<const PesPiece> pes, bool isVideo,
                                          bool timed)
{
    uint64_t total = 0;
    for (const PesPiece& piece : pes) {
        if (!piece.data && piece.length) {
            WT_LOG(Platform::kLogWarn, "Pointer %s is NULL.\n", "pPESBuf");
            return -1;
        }
        total += piece.length;
    }
    if (total < 1 || total > INT32_MAX) {
        WT_LOG(Platform::kLogWarn, "Size %s is zero.\n", "nPESLen");
        return -1;
    }
    return HooksPesPackets() ? PesPackets<true>(dest, destLen, pes, uint32_t(total), isVideo, timed)
                             : PesPackets<false>(dest, destLen, pes, uint32_t(total), isVideo, timed);
}

template <bool hooked>
int32_t CTSPackageBase::PesPackets(uint8_t* dest, int32_t destLen, std::span<const PesPiece> pes, uint32_t left,
                                   bool isVideo, bool timed)
{
    const uint16_t pid = isVideo ? m_videoPid : m_audioPid;
    uint8_t& cc = isVideo ? m_ccVideo : m_ccAudio;
    // The PCR goes only where the last program map said, at the start of each frame.
    const bool withPcr = timed && pid == m_pmtPcrPid;
    uint8_t noCounter = 0;
    const uint32_t middleHeader = PacketHeader(pid, false, true, noCounter);
    PieceCursor cursor(pes);
    int32_t written = 0;
    bool first = true;
    while (left > 0) {
        if (!first) {
            // The packets in the middle of the payload, nearly all of them: the header, an adaptation field of its
            // flags alone, and a whole payload from one piece.
            uint32_t runs = std::min(cursor.WholeRuns(kFullPayload), uint32_t(destLen - written) / kTsPacketSize);
            if constexpr (hooked) {
                for (; runs != 0 && destLen - written >= kTsPacketSize; --runs) {
                    WriteMiddlePackets(dest + written, cursor.Take(kFullPayload), 1, middleHeader, cc);
                    left -= kFullPayload;
                    written += kTsPacketSize;
                    const int32_t after = AfterPacket(dest + written, destLen - written, PacketKind::kPes);
                    if (after < 0)
                        return -1;
                    written += after;
                }
            } else {
                WriteMiddlePackets(dest + written, cursor.Take(runs * kFullPayload), runs, middleHeader, cc);
                left -= runs * kFullPayload;
                written += int32_t(runs) * kTsPacketSize;
            }
            if (left == 0)
                break;
        }
        const int32_t room = destLen - written;
        if (room < kTsPacketSize) {
            WT_LOG(Platform::kLogWarn, "pDestBuf(size: %d) cannot hold whole PES(size: %d).\n", room, int32_t(left));
            return -1;
        }
        const bool pcrHere = first && withPcr;
        const uint32_t capacity = pcrHere ? kFirstPayload : kFullPayload;
        const uint32_t take = std::min(left, capacity);
        // The loop writes a packet for every 182 bytes of a frame: the fields of its header go in whole bytes.
        uint8_t* p = dest + written;
        StoreU32BE(p, PacketHeader(pid, first, true, cc));
        p[4] = uint8_t(kTsPacketSize - 5 - take); // adaptation_field_length
        p[5] = uint8_t(0u << 7                    // discontinuity_indicator
                       | 0u << 6                  // random_access_indicator
                       | 0u << 5                  // elementary_stream_priority_indicator
                       | uint32_t(pcrHere) << 4); // PCR_flag; no OPCR, splicing_point, private data or extension
        uint8_t* field = p + 6;
        if (pcrHere) {
            m_pcrWritten = true;
            m_writtenPcr = m_pcr;
            m_latestAtPcr = m_latest;
            FieldWriter pcr(field, 6);
            WritePcr(pcr, m_pcr, 0);
            field += pcr.Size();
        }
        const uint32_t stuffing = capacity - take;
        if (stuffing != 0)
            std::memset(field, 0xFF, stuffing); // stuffing_byte
        cursor.CopyTo(field + stuffing, take);
        left -= take;
        written += kTsPacketSize;
        first = false;
        if constexpr (hooked) {
            const int32_t after = AfterPacket(dest + written, destLen - written, PacketKind::kPes);
            if (after < 0)
                return -1;
            written += after;
        }
    }
    return written;
}

int32_t CTSPackageBase::Packet_Video_PES(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame)
{
    // The PES is never gathered in a buffer of its own: its header and the frame go straight into the packets, so
    // no allocation can fail here ("pPESBuf is NULL, malloc failed\n" has no cause), for video and audio alike.
    static constexpr uint8_t kDelimiter[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
    const uint8_t* data = frame->data;
    const bool h264 = frame->encodeType == kEncodeH264 || frame->encodeType == kEncodeH264B;
    const bool delimit =
        h264 && frame->length > 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1 && data[4] != 0x09;
    const uint32_t delimiter = delimit ? uint32_t(sizeof kDelimiter) : 0;
    uint8_t header[19];
    FieldWriter out(header, sizeof header);
    WritePesHeader(out, kVideoStreamId, uint64_t(delimiter) + frame->length, true, &m_videoPts, &m_videoDts);
    const PesPiece pieces[] = {
        {header, uint32_t(out.Size())},
        {kDelimiter, delimiter},
        {data, frame->length},
    };
    return Packet_TSPack_PES(dest, destLen, pieces, true, true);
}

int32_t CTSPackageBase::PacketAudioPes(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame, uint8_t streamId,
                                       bool aligned)
{
    if (!frame->data) {
        WT_LOG(Platform::kLogWarn, "Pointer %s is NULL.\n", "pFrameInfo->frame_pointer");
        return -1;
    }
    if (frame->length == 0) {
        WT_LOG(Platform::kLogWarn, "Size %s is zero.\n", "pFrameInfo->frame_size");
        return -1;
    }
    // Only video may leave the PES length unbounded: a longer frame goes out in several PES, the first timed.
    int32_t written = 0;
    for (uint32_t at = 0; at < frame->length; at += kMaxAudioPesPayload) {
        const uint32_t take = std::min(frame->length - at, kMaxAudioPesPayload);
        const bool timed = at == 0;
        uint8_t header[14];
        FieldWriter out(header, sizeof header);
        // The data_alignment_indicator on the first only, which alone has a PTS.
        WritePesHeader(out, streamId, take, aligned && timed, timed ? &m_audioPts : nullptr, nullptr);
        const PesPiece pieces[] = {{header, uint32_t(out.Size())}, {frame->data + at, take}};
        const int32_t pes = Packet_TSPack_PES(dest + written, destLen - written, pieces, false, timed);
        if (pes < 0)
            return -1;
        written += pes;
    }
    return written;
}

int32_t CTSPackageBase::Packet_Audio_PES(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame)
{
    return PacketAudioPes(dest, destLen, frame, kAudioStreamId, true);
}

int32_t CTSPackageBase::Init_Encode_Type(const WTFrameInfo* frame)
{
    const bool video = frame->frameType == kFrameVideo;
    if (!video && frame->frameType != kFrameAudio)
        return 0;
    const uint8_t type = video ? Get_Video_Stream_Type(frame->encodeType) : Get_Audio_Stream_Type(frame->encodeType);
    if (type == 0) {
        if (video)
            WT_LOG(Platform::kLogWarn, "Video Encode type(%d) not support.\n", frame->encodeType);
        else
            WT_LOG(Platform::kLogWarn, "Audio Encode type(%d) not support.\n", frame->encodeType);
        return -1;
    }
    uint8_t& current = video ? m_videoStreamType : m_audioStreamType;
    if (type != current && current != 0) {
        if (video)
            WT_LOG(Platform::kLogInfo, "Video Encode Type Changed, old value:%d, new value:%d.\n", current, type);
        else
            WT_LOG(Platform::kLogInfo, "Audio Encode Type Changed, old value:%d, new value:%d.\n", current, type);
    }
    current = type;
    return 0;
}

void CTSPackageBase::Init_Video_Parameters(const WTFrameInfo* frame)
{
    m_frameRate = SettleFrameRate(m_frameRate, frame->frameRate);
    m_previousSequence = m_currentSequence;
    m_currentSequence = frame->sequence;
    if (m_resync == 1 && IsKeySubType(frame->subType))
        m_resync = 2;
    if (!m_rebase && m_videoFrames == 0 && m_audioFrames == 0)
        m_clock = frame->timestamp;
}

void CTSPackageBase::Init_Start_Time(const WTFrameInfo* frame)
{
    if (!m_rebase && m_videoFrames == 0 && m_audioFrames == 0)
        m_clock = frame->timestamp;
    if (frame->discontinuity == 1)
        m_resync = 1;
}

uint32_t CTSPackageBase::Get_Next_Timestamp(const WTFrameInfo* frame) const
{
    if (frame->frameType == kFrameVideo && frame->timestamp < m_lastVideoTime)
        return m_lastVideoTime + 1000 / std::max<uint32_t>(m_frameRate, 1);
    if (frame->frameType == kFrameAudio && frame->timestamp < m_lastAudioTime)
        return m_lastAudioTime + m_audioDuration / 90;
    return frame->timestamp;
}

uint64_t CTSPackageBase::FirstVideoPts(uint32_t t) const
{
    // Sound that a source sends in bundles arrives after the pictures of its time: its whole line counts.
    if (!m_rebase && m_audioFrames != 0 && OnTimeLine(t, m_firstAudioTime, m_lastAudioTime))
        return AtCallerTime(m_audioPts, m_lastAudioTime, t);
    const uint64_t pts = 90ull * m_clock;
    if (m_videoFrames != 0 || m_audioFrames != 0)
        return pts;
    // The first picture starts the time line, which may start at 0: the pictures decoded ahead of the first one
    // shown keep their decoding steps before it only if it lies that far on.
    return std::max(pts, uint64_t(m_decodeClock.Depth()) * FrameTicks());
}

uint64_t CTSPackageBase::FirstAudioPts(uint32_t t) const
{
    if (!m_rebase && m_videoFrames != 0 && OnTimeLine(t, m_firstVideoTime, m_lastVideoTime))
        return AtCallerTime(m_videoPts, m_lastVideoTime, t);
    return 90ull * m_clock;
}

void CTSPackageBase::AdvancePcr(bool video, uint32_t t)
{
    uint64_t bound = video ? m_videoDts : m_audioPts;
    // What the other stream writes next is not earlier than where it stands.
    const auto hold = [&bound](uint64_t next) {
        if (next < bound && bound - next <= kPcrHoldBack)
            bound = next;
    };
    if (video && m_audioFrames != 0) {
        hold(m_audioPts + m_audioDuration);
        // Where the pictures' clock steps forward, sound still on the old one will follow them by as much: the first
        // PCR of the new clock must not lie after its first PES.
        const uint64_t expected = m_previousVideoDts + FrameTicks();
        if (m_videoFrames != 0 && m_videoDts > expected + kPcrHoldBack)
            hold(m_audioPts + m_audioDuration + (m_videoDts - expected));
    }
    // Sound announced before the pictures that came ahead of it: its first frame will lie on their line.
    if (video && m_audioFrames == 0 && m_announcedAudio && !m_rebase &&
        OnTimeLine(m_announcedAudioTime, m_firstVideoTime, t))
        hold(AtCallerTime(m_videoPts, t, m_announcedAudioTime));
    if (!video && m_videoFrames != 0)
        hold(m_videoDts);
    m_pcr = std::max(m_pcr, Subtract90k(bound, kPcrLead));
    const uint64_t time = video ? m_videoDts : m_audioPts;
    m_latest = std::max(m_latest, time);
    // A reader times every PES from the first PCR: one written ahead of it must not lie before it.
    if (!m_pcrWritten) {
        m_earliestBeforePcr = std::min(m_earliestBeforePcr, time);
        m_pcr = std::min(m_pcr, Subtract90k(m_earliestBeforePcr, kPcrLead));
        return;
    }
    // Held back for a stream that came late, the PCR catches up in steps: no faster than the frames' times run,
    // and 100 ms more.
    const uint64_t run = m_latest - std::min(m_latest, m_latestAtPcr);
    m_pcr = std::max(m_writtenPcr, std::min(m_pcr, m_writtenPcr + run + kPcrCatchUp));
}

void CTSPackageBase::AdvanceVideoPts(const WTFrameInfo* frame)
{
    if (frame->timestamp == 0) {
        // A sequence that went back counts as one frame; an unchanged one as none.
        int32_t step = int32_t(m_currentSequence - m_previousSequence);
        if (step < 0)
            step = 1;
        const float ticks = float(step) * (90000.0f / float(std::max<uint32_t>(m_frameRate, 1)));
        m_tickFraction += ticks - std::trunc(ticks);
        m_videoPts += uint64_t(std::trunc(ticks)) + uint64_t(std::trunc(m_tickFraction));
        m_tickFraction -= std::trunc(m_tickFraction);
    } else if (ShownBefore(frame->subType, frame->timestamp, m_lastVideoTime)) {
        // A B picture is shown before the pictures decoded ahead of it: its time steps back.
        m_videoPts = Subtract90k(m_videoPts, 90ull * (m_lastVideoTime - frame->timestamp));
    } else {
        // Where the source's clock went back the line goes on from the latest picture shown, which after B pictures
        // is not the one decoded last.
        const uint64_t from = frame->timestamp < m_lastVideoTime ? m_latestVideoPts : m_videoPts;
        const int64_t delta = int64_t(Get_Next_Timestamp(frame)) - int64_t(m_lastVideoTime);
        m_videoPts = uint64_t(int64_t(from) + 90 * delta);
    }
    m_latestVideoPts = std::max(m_latestVideoPts, m_videoPts);
}

void CTSPackageBase::AdvanceAudioPts(const WTFrameInfo* frame)
{
    if (frame->timestamp == 0) {
        m_audioPts += m_audioDuration;
        return;
    }
    m_audioPts += 90ull * uint32_t(Get_Next_Timestamp(frame) - m_lastAudioTime);
}

void CTSPackageBase::Calc_Video_Timestamp(const WTFrameInfo* frame)
{
    const uint32_t t = frame->timestamp;
    if (IsKeySubType(frame->subType))
        m_decodeClock.Declare(frame);
    if (m_videoFrames == 0 || m_rebase) {
        m_videoPts = FirstVideoPts(t);
        m_latestVideoPts = m_videoPts;
        m_rebase = false;
    } else {
        AdvanceVideoPts(frame);
    }
    if (m_videoFrames == 0)
        m_firstVideoTime = t;
    m_videoDts = m_decodeClock.Next(m_videoPts, FrameTicks());
    AdvancePcr(true, t);
    m_previousVideoDts = m_videoDts;
    m_lastVideoTime = t;
    m_clock = uint32_t(m_videoPts / 90);
}

void CTSPackageBase::Calc_Audio_Timestamp(const WTFrameInfo* frame)
{
    const uint32_t t = frame->timestamp;
    if (m_resync == 2) {
        m_audioPts = 90ull * m_clock;
        m_resync = 0;
    } else if (m_audioFrames == 0 || m_rebase) {
        m_audioPts = FirstAudioPts(t);
        m_rebase = false;
    } else {
        AdvanceAudioPts(frame);
    }
    if (m_audioFrames == 0)
        m_firstAudioTime = t;
    AdvancePcr(false, t);
    m_lastAudioTime = t;
    m_clock = uint32_t(m_audioPts / 90);
}

} // namespace Korvel::Wrapton
