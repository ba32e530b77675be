#include "PSPackaging.h"

#include "Log.h"
#include "common/Scan.h"
#include "tool/StartHold.h"
#include "tool/WriterTools.h"
#include "tspacket/MpegShared.h"

#include <algorithm>

namespace Korvel::Wrapton {
namespace {

constexpr uint64_t kLead = 90000; // the clocks run one second ahead outside back-play mode
// How far the SCR waits for a stream that lags the other, as the transport stream's PCR does.
constexpr uint64_t kScrHoldBack = 90000;
// How early the other stream's first frame may fall against the first of this one and still be placed on its line:
// the follow reach, and a picture's decoding time before its presentation time.
constexpr uint64_t kEarliestOther = 90 * (kFollowReachMs + 40);
// How much further than the frames' own times an SCR may run from the one before, where it lags them.
constexpr uint64_t kScrCatchUp = 9000;

constexpr uint32_t kPackStartCode = 0x000001BA;
constexpr uint32_t kSystemHeaderStartCode = 0x000001BB;
constexpr uint8_t kStreamMapId = 0xBC;
constexpr uint8_t kVideoStreamId = 0xE0;
constexpr uint32_t kRateBound = 1101156;    // in units of 50 bytes/s
constexpr uint32_t kVideoBufferBound = 230; // in units of 1024 bytes

} // namespace

int32_t CPSPackaging::Append(CDynamicBuffer& buffer, const void* data, uint32_t length)
{
    if (length == 0)
        return 0;
    return buffer.Append(data, length) == CDynamicBuffer::kOk ? int32_t(length) : -1;
}

int32_t CPSPackaging::Packet_One_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo)
{
    if (!frame) {
        WT_LOG(Platform::kLogWarn, "Pointer %s is NULL.\n", "pFrame");
        return -1;
    }
    if (!frame->data) {
        WT_LOG(Platform::kLogWarn, "Pointer %s is NULL.\n", "pFrame->frame_pointer");
        return -1;
    }
    if (frame->length == 0) {
        WT_LOG(Platform::kLogWarn, "Size %s is zero.\n", "pFrame->frame_size");
        return -1;
    }
    const bool first = m_videoFrames == 0 && m_audioFrames == 0;
    if (frame->frameType == kFrameVideo) {
        if (IsKeyOrJpegSubType(frame->subType)) {
            m_keyFrameSeen = true;
            if (m_resync == 1)
                m_resync = 2;
        }
        if (!m_keyFrameSeen)
            return 0;
        if (first)
            m_clock = frame->timestamp;
        outInfo->one = 1;
        outInfo->frameRateOrSampleRate = frame->frameRate;
        outInfo->widthOrChannels = frame->width;
        outInfo->heightOrBitsPerSample = frame->height;
        outInfo->encodeType = frame->encodeType;
        const int32_t r = Packet_Video_Frame(frame, buffer, outInfo);
        if (r >= 0)
            ++m_videoFrames;
        return r;
    }
    if (frame->frameType == kFrameAudio) {
        if (first)
            m_clock = frame->timestamp;
        if (frame->discontinuity == 1)
            m_resync = 1;
        outInfo->one = 1;
        outInfo->encodeType = frame->encodeType;
        outInfo->frameRateOrSampleRate = frame->samplesPerSec;
        outInfo->widthOrChannels = frame->channels;
        outInfo->heightOrBitsPerSample = frame->bitsPerSample;
        StoreU32LE(outInfo->tail48, frame->bitRate);
        const int32_t r = Packet_Audio_Frame(frame, buffer, outInfo);
        if (r >= 0)
            ++m_audioFrames;
        return r;
    }
    WT_LOG(Platform::kLogWarn, "Frame type(%d) not support.\n", frame->frameType);
    return -1;
}

bool CPSPackaging::SetStreamType(const WTFrameInfo* frame)
{
    for (const PsStreamTypeRow& row : m_streamTypes) {
        if (row.frameType == frame->frameType && row.encodeType == frame->encodeType) {
            (frame->frameType == kFrameVideo ? m_videoStreamType : m_audioStreamType) = row.streamType;
            return true;
        }
    }
    WT_LOG(Platform::kLogWarn, "Encode type(%d) not support.\n", frame->encodeType);
    return false;
}

int32_t CPSPackaging::Packet_Video_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo)
{
    if (!SetStreamType(frame))
        return -1;
    Init_Parameter(frame);
    Calc_Video_Timestamp(frame);
    outInfo->pts = m_videoPts / 90;
    outInfo->dts = ~uint64_t(0);
    if (IsKeyOrJpegSubType(frame->subType))
        return Packet_I_Frame(frame, buffer);
    if (IsPredictedSubType(frame->subType))
        return Packet_P_Frame(frame, buffer);
    WT_LOG(Platform::kLogWarn, "frame_sub_type(%d) not support.\n", frame->subType);
    return -1;
}

int32_t CPSPackaging::Packet_I_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer)
{
    int32_t total = 0;
    for (int32_t part : {Packet_PS_Header(frame, buffer, false), Packet_System_Header(frame, buffer),
                         MapInOwnPack(frame, buffer), Generate_PES_From_Video_Frame(frame, buffer)}) {
        if (part < 0)
            return -1;
        total += part;
    }
    return total;
}

int32_t CPSPackaging::Packet_P_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer)
{
    const int32_t header = Packet_PS_Header(frame, buffer, false);
    if (header < 0)
        return -1;
    const int32_t pes = Generate_PES_From_Video_Frame(frame, buffer);
    return pes < 0 ? -1 : header + pes;
}

int32_t CPSPackaging::Packet_Audio_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo)
{
    if (!SetStreamType(frame))
        return -1;
    Calc_Audio_Timestamp(frame);
    outInfo->pts = m_audioPts / 90;
    outInfo->dts = ~uint64_t(0);
    int32_t total = Packet_PS_Header(frame, buffer, false);
    if (total < 0)
        return -1;
    auto add = [&](int32_t part) { total = part < 0 || total < 0 ? -1 : total + part; };
    // Without video the map must come with the audio, every 25 frames.
    if ((!m_keyFrameSeen || m_videoFrames == 0) && m_audioFrames % 25 == 0) {
        add(MapInOwnPack(frame, buffer));
        m_audioChannel = frame->audioTrackIndex;
    } else if (m_audioStreamType != m_psmAudioStreamType) {
        // The last map was written before this sound was known: a reader that types its streams by the first map
        // it meets would take the sound for another codec.
        add(MapInOwnPack(frame, buffer));
    }
    if (frame->audioTracks == 2 && frame->audioTrackIndex != m_audioChannel && !m_secondTrack) {
        m_secondTrack = true;
        add(MapInOwnPack(frame, buffer));
    }
    // A frame too long for one PES goes out in several; the first carries the time.
    for (uint32_t at = 0; at < frame->length && total >= 0; at += kMaxAudioPesPayload)
        add(Packet_Audio_PES(frame->data + at, std::min(frame->length - at, kMaxAudioPesPayload), buffer,
                             frame->audioTrackIndex, at == 0));
    m_audioDuration = AudioDurationTicks(frame);
    return total;
}

int32_t CPSPackaging::MapInOwnPack(const WTFrameInfo* frame, CDynamicBuffer& buffer)
{
    const int32_t map = Packet_PS_MAP(frame, buffer);
    if (map <= 0)
        return map;
    // The frame's PES go in a pack of their own: GStreamer looks for the first PTS only in PES that follow a pack
    // header at once, and a first picture timed before it falls outside its segment.
    const int32_t pack = Packet_PS_Header(frame, buffer, false);
    return pack < 0 ? -1 : map + pack;
}

int32_t CPSPackaging::Packet_PS_Header(const WTFrameInfo*, CDynamicBuffer& buffer, bool longForm)
{
    const uint32_t stuffing = longForm ? 2 : 0;
    uint8_t header[16];
    FieldWriter out(header, sizeof header);
    out.Bits(32, kPackStartCode);          // pack_start_code
    out.Bits(2, 0b01);                     // '01'
    WriteMarkedClock(out, m_scr);          // system_clock_reference_base
    out.Flag(true);                        // marker_bit
    out.Bits(9, 0);                        // system_clock_reference_extension
    out.Flag(true);                        // marker_bit
    out.Bits(22, uint32_t(kMuxRate / 50)); // program_mux_rate, in units of 50 bytes/s
    out.Flag(true);                        // marker_bit
    out.Flag(true);                        // marker_bit
    out.Bits(5, 0b11111);                  // reserved
    out.Bits(3, stuffing);                 // pack_stuffing_length
    out.Fill(stuffing, 0xFF);              // stuffing_byte
    return Append(buffer, header, uint32_t(out.Size()));
}

int32_t CPSPackaging::Packet_System_Header(const WTFrameInfo*, CDynamicBuffer& buffer)
{
    uint8_t header[15];
    FieldWriter out(header, sizeof header);
    out.Bits(32, kSystemHeaderStartCode); // system_header_start_code
    const size_t length = out.Size();
    out.Bits(16, 0);          // header_length, set below
    out.Flag(true);           // marker_bit
    out.Bits(22, kRateBound); // rate_bound
    out.Flag(true);           // marker_bit
    out.Bits(6, 1);           // audio_bound
    out.Flag(false);          // fixed_flag
    out.Flag(false);          // CSPS_flag
    out.Flag(false);          // system_audio_lock_flag
    out.Flag(false);          // system_video_lock_flag
    out.Flag(true);           // marker_bit
    out.Bits(5, 1);           // video_bound
    out.Flag(true);           // packet_rate_restriction_flag
    out.Bits(7, 0x7F);        // reserved_bits
    // The video stream alone has its buffer bound.
    out.Bits(8, kVideoStreamId);     // stream_id
    out.Bits(2, 0b11);               // '11'
    out.Flag(true);                  // P-STD_buffer_bound_scale: units of 1024 bytes
    out.Bits(13, kVideoBufferBound); // P-STD_buffer_size_bound
    out.PatchU16(length, uint16_t(out.Size() - length - 2));
    return Append(buffer, header, uint32_t(out.Size()));
}

int32_t CPSPackaging::Packet_PS_MAP(const WTFrameInfo* frame, CDynamicBuffer& buffer)
{
    if (!m_videoStreamType && !m_audioStreamType)
        return 0;
    if (m_videoStreamType != m_psmVideoStreamType || m_audioStreamType != m_psmAudioStreamType) {
        if (m_psmVideoStreamType || m_psmAudioStreamType)
            m_psmVersion = (m_psmVersion + 1) & 3;
        m_psmVideoStreamType = m_videoStreamType;
        m_psmAudioStreamType = m_audioStreamType;
    }
    uint8_t map[256];
    FieldWriter out(map, sizeof map);
    out.Bits(24, 0x000001);    // packet_start_code_prefix
    out.Bits(8, kStreamMapId); // map_stream_id
    const size_t mapLength = out.Size();
    out.Bits(16, 0);                // program_stream_map_length, set below
    out.Flag(true);                 // current_next_indicator
    out.Flag(true);                 // single_extension_stream_flag
    out.Flag(true);                 // reserved
    out.Bits(5, m_psmVersion << 3); // program_stream_map_version: the 2-bit count sits in its bits 3 and 4
    out.Bits(7, 0x7F);              // reserved
    out.Flag(true);                 // marker_bit
    const size_t infoLength = out.Size();
    out.Bits(16, 0); // program_stream_info_length, set below
    ProgramInfo(frame, out);
    out.PatchU16(infoLength, uint16_t(out.Size() - infoLength - 2));
    const size_t entriesLength = out.Size();
    out.Bits(16, 0); // elementary_stream_map_length, set below
    auto entry = [&](uint8_t streamType, uint8_t streamId, bool video) {
        out.Bits(8, streamType); // stream_type
        out.Bits(8, streamId);   // elementary_stream_id
        const size_t esInfoLength = out.Size();
        out.Bits(16, 0); // elementary_stream_info_length, set below
        EsInfo(video, out);
        out.PatchU16(esInfoLength, uint16_t(out.Size() - esInfoLength - 2));
    };
    if (m_videoStreamType)
        entry(m_videoStreamType, kVideoStreamId, true);
    if (m_audioStreamType)
        entry(m_audioStreamType, 0xC0, false);
    if (m_audioStreamType && m_secondTrack)
        entry(m_audioStreamType, 0xC1, false);
    out.PatchU16(entriesLength, uint16_t(out.Size() - entriesLength - 2));
    out.Bits(32, 0); // CRC_32, left zero as the maker's readers expect
    out.PatchU16(mapLength, uint16_t(out.Size() - mapLength - 2));
    return Append(buffer, map, uint32_t(out.Size()));
}

int32_t CPSPackaging::Packet_Video_PES(const uint8_t* data, uint32_t length, CDynamicBuffer& buffer,
                                       bool withTimestamps)
{
    uint8_t header[19];
    FieldWriter out(header, sizeof header);
    WritePesHeader(out, kVideoStreamId, length, false, withTimestamps ? &m_videoPts : nullptr,
                   withTimestamps ? &m_videoDts : nullptr);
    const int32_t head = Append(buffer, header, uint32_t(out.Size()));
    const int32_t body = head < 0 ? -1 : Append(buffer, data, length);
    return body < 0 ? -1 : head + body;
}

int32_t CPSPackaging::Packet_Audio_PES(const uint8_t* data, uint32_t length, CDynamicBuffer& buffer, uint32_t track,
                                       bool timed)
{
    uint8_t header[14];
    FieldWriter out(header, sizeof header);
    WritePesHeader(out, track == m_audioChannel ? 0xC0 : 0xC1, length, false, timed ? &m_audioPts : nullptr, nullptr);
    const int32_t head = Append(buffer, header, uint32_t(out.Size()));
    const int32_t body = head < 0 ? -1 : Append(buffer, data, length);
    return body < 0 ? -1 : head + body;
}

int32_t CPSPackaging::WriteUnit(const uint8_t* data, uint32_t length, CDynamicBuffer& buffer, bool& timestamps)
{
    int32_t total = 0;
    for (uint32_t at = 0; at < length; at += kMaxPesPayload) {
        const int32_t pes = Packet_Video_PES(data + at, std::min(length - at, kMaxPesPayload), buffer, timestamps);
        if (pes < 0)
            return -1;
        total += pes;
        timestamps = false;
    }
    return total;
}

int32_t CPSPackaging::WriteUnits(const WTFrameInfo* frame, CDynamicBuffer& buffer, bool fourByteOnly,
                                 const char* noPrefix)
{
    const ByteView bytes(frame->data, frame->length);
    // A unit begins at its start code's first zero and ends where the next begins.
    auto next = [&](size_t from) -> size_t {
        for (size_t found = FindStartCode(bytes, from); found != kNotFound; found = FindStartCode(bytes, found + 1)) {
            if (found > from && bytes[found - 1] == 0)
                return found - 1;
            if (!fourByteOnly)
                return found;
        }
        return kNotFound;
    };
    size_t start = frame->length >= 4 ? next(0) : kNotFound;
    if (start == kNotFound) {
        WT_LOG(Platform::kLogWarn, "%s", noPrefix);
        return -1;
    }
    bool timestamps = true;
    int32_t total = 0;
    while (start != kNotFound) {
        const size_t end = start + 4 < bytes.size() ? next(start + 4) : kNotFound;
        const size_t stop = end == kNotFound ? bytes.size() : end;
        const int32_t unit = WriteUnit(frame->data + start, uint32_t(stop - start), buffer, timestamps);
        if (unit < 0)
            return -1;
        total += unit;
        start = end;
    }
    return total;
}

int32_t CPSPackaging::Generate_PES_From_Video_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer)
{
    switch (frame->encodeType) {
    case kEncodeH264:
    case kEncodeH264B:
    case kEncodeH264C:
    case kEncodeH265:
        return WriteUnits(frame, buffer, false, "Cannot find prefix code while encode_type is h264(or h265).\n");
    default: {
        bool timestamps = true;
        return WriteUnit(frame->data, frame->length, buffer, timestamps);
    }
    }
}

void CPSPackaging::Init_Parameter(const WTFrameInfo* frame)
{
    m_frameRate = SettleFrameRate(m_frameRate, frame->frameRate);
    m_width = frame->width;
    m_height = frame->height;
}

uint64_t CPSPackaging::FirstPts(uint32_t t, bool video) const
{
    const uint32_t others = video ? m_audioFrames : m_videoFrames;
    // Sound that a source sends in bundles arrives after the pictures of its time: the other stream's whole line
    // counts.
    if (others != 0) {
        if (video && OnTimeLine(t, m_firstAudioTime, m_lastAudioTime))
            return AtCallerTime(m_audioPts + m_audioPrimingTicks, m_lastAudioTime, t);
        if (!video && OnTimeLine(t, m_firstVideoTime, m_lastVideoTime))
            return AtCallerTime(m_videoPts, m_lastVideoTime, t);
        return 90 * m_clock + kLead;
    }
    return 90ull * t + kLead;
}

void CPSPackaging::AdvanceScr(bool video, uint32_t length)
{
    uint64_t bound = video ? m_videoDts : m_audioPts;
    // What the other stream writes next is not earlier than where it stands, unless it has fallen silent.
    const auto hold = [&bound](uint64_t next) {
        if (next < bound && bound - next <= kScrHoldBack)
            bound = next;
    };
    if (video && m_audioFrames != 0)
        hold(m_audioPts + m_audioDuration);
    if (!video && m_videoFrames != 0)
        hold(m_videoDts);
    // The other stream has not come yet, but may still, in a bundle that goes back to this one's start.
    const uint64_t first = video ? m_firstVideoPts : m_firstAudioPts;
    if ((video ? m_audioFrames : m_videoFrames) == 0 && bound <= first + kScrHoldBack)
        bound = std::min(bound, Subtract90k(first, kEarliestOther));
    const uint64_t next = std::max(m_scr, Subtract90k(bound, SpanOfBytes(length)));
    m_latest = std::max(m_latest, video ? m_videoDts : m_audioPts);
    // Held back for a stream that has not come, or that lagged, the SCR catches up in steps: no faster than the
    // frames' times run, and 100 ms more.
    const uint64_t run = m_latest - std::min(m_latest, m_latestAtScr);
    m_scr = m_scrSet ? std::max(m_scr, std::min(next, m_scr + run + kScrCatchUp)) : next;
    m_scrSet = true;
    m_latestAtScr = m_latest;
}

void CPSPackaging::Calc_Video_Timestamp(const WTFrameInfo* frame)
{
    const uint32_t t = frame->timestamp;
    const uint32_t rate = std::max<uint32_t>(m_frameRate, 1);
    if (m_videoFrames == 0) {
        m_videoPts = m_backPlay ? 90ull * t : FirstPts(t, true);
        m_firstVideoTime = t;
        m_firstVideoPts = m_videoPts;
        m_latestVideoPts = m_videoPts;
    } else if (m_backPlay) {
        m_videoPts = 90ull * t;
    } else if (t == m_lastVideoTime) {
        const int64_t frames = int64_t(frame->sequence) - int64_t(m_previousSequence);
        m_videoPts = uint64_t(int64_t(m_videoPts) + frames * 90000 / int64_t(rate));
    } else if (ShownBefore(frame->subType, t, m_lastVideoTime)) {
        // A B picture is shown before the pictures decoded ahead of it: its time steps back.
        m_videoPts -= std::min<uint64_t>(m_videoPts, 90ull * (m_lastVideoTime - t));
    } else if (t < m_lastVideoTime) {
        // The source's clock went back: the line goes on a picture after the latest picture shown, which after B
        // pictures is not the one decoded last.
        m_videoPts = m_latestVideoPts + 90ull * (1000 / rate);
    } else {
        m_videoPts += 90ull * (t - m_lastVideoTime);
    }
    m_latestVideoPts = std::max(m_latestVideoPts, m_videoPts);
    m_lastVideoTime = t;
    m_previousSequence = frame->sequence;
    if (IsKeyOrJpegSubType(frame->subType))
        m_decodeClock.Declare(frame);
    m_videoDts = Subtract90k(m_decodeClock.Next(m_videoPts, 90000 / rate), 90000 / rate);
    AdvanceScr(true, frame->length);
    m_clock = m_backPlay ? m_videoPts / 90 : Subtract90k(m_videoPts, kLead) / 90;
}

void CPSPackaging::Calc_Audio_Timestamp(const WTFrameInfo* frame)
{
    const uint32_t t = frame->timestamp;
    if (m_audioFrames == 0 || m_resync == 2) {
        if (m_backPlay) {
            // A re-sync stays armed: every later audio frame follows the video's clock.
            m_audioPts = 90 * m_clock;
        } else if (m_resync == 2) {
            // Restart at the key frame the audio re-syncs to.
            m_audioPts = 90 * m_clock + kLead;
            m_resync = 0;
        } else {
            // The stream has no edit to skip an encoder's priming: it plays before the sound, whose coded start
            // goes that much earlier, into the second that the clock runs ahead.
            m_audioPrimingTicks = 90ull * PrimingMs(*frame);
            m_audioPts = Subtract90k(FirstPts(t, false), m_audioPrimingTicks);
        }
        if (m_audioFrames == 0) {
            m_firstAudioTime = t;
            m_firstAudioPts = m_audioPts;
        }
    } else if (t == 0) {
        m_audioPts = m_backPlay ? 90 * m_clock : m_audioPts + m_audioDuration;
    } else if (m_backPlay) {
        m_audioPts = 90ull * t;
    } else {
        const uint32_t next = t < m_lastAudioTime ? m_lastAudioTime + m_audioDuration / 90 : t;
        m_audioPts += 90ull * uint32_t(next - m_lastAudioTime);
    }
    m_lastAudioTime = t;
    AdvanceScr(false, frame->length);
    m_clock = m_backPlay ? m_audioPts / 90 : Subtract90k(m_audioPts, kLead) / 90;
}

} // namespace Korvel::Wrapton
