/*
 * Turns frames into program-stream packs in five variants, which share the packaging in
 * CPSPackaging and differ in their codec tables and in the steps they override. CreatePsPackager
 * picks the variant, whose constructor binds it to one constant codec set: stream types for the
 * map, accept lists and capacity answers. The KV frame methods first fill a record and then call
 * the shared code, so that EsInfo and Packet_P_Frame find it ready. Vindo remembers the time of
 * the last map that carried one and compares the next frame with it. The packing steps return the
 * bytes they wrote, and a negative result ends the frame with -1.
 */
#include "PsVariants.h"
#include "Package.h"

#include "Log.h"
#include "platform/Clock.h"
#include "tool/WriterTools.h"
#include "tspacket/MpegShared.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Wrapton {
namespace {

constexpr uint32_t V = kFrameVideo, A = kFrameAudio;
constexpr uint8_t kDateTimeTag = 0x45; ///< the maker's descriptor of the recording's date and time

// A row holds the kind of frame, the frame's encode type and the stream type given for it in the
// map. Several encode types may share a stream type, as 2, 4 and 8 do with 0x1B. A row alone does
// not make a codec accepted; the lists further down decide that.
constexpr PsStreamTypeRow kStdTypes[] = {
    {V, 2, 0x1B}, {V, 4, 0x1B},  {V, 8, 0x1B},  {V, 12, 0x24}, {V, 1, 0x10},
    {V, 9, 0x02}, {V, 11, 0x80}, {A, 26, 0x0F}, {A, 31, 0x04},
};
constexpr PsStreamTypeRow kKvTypes[] = {
    {V, 2, 0x1B}, {V, 4, 0x1B},  {V, 8, 0x1B}, {V, 129, 0xB0}, {V, 12, 0x24}, {V, 1, 0x10},
    {V, 9, 0x02}, {V, 11, 0x80}, {V, 3, 0xB1}, {A, 26, 0x0F},  {A, 31, 0x04},
};
// Encode type 34 has a row here but is not in kVindoAudio, so IsFrameSupported refuses it.
constexpr PsStreamTypeRow kVindoTypes[] = {
    {V, 2, 0x1B},  {V, 4, 0x1B},  {V, 8, 0x1B},  {V, 12, 0x24}, {V, 1, 0x10}, {V, 11, 0x80},
    {V, 13, 0x80}, {A, 14, 0x90}, {A, 34, 0x92}, {A, 25, 0x93}, {A, 8, 0x99},
};
// Both G.711 laws share one stream type here.
constexpr PsStreamTypeRow kQxTypes[] = {{V, 2, 0x1B}, {V, 4, 0x1B},  {V, 8, 0x1B},
                                        {V, 1, 0x10}, {A, 14, 0x90}, {A, 22, 0x90}};
// Here the two G.711 laws stay apart, 14 as 0x90 and 22 as 0x91, so a reader can tell them from
// the map alone.
constexpr PsStreamTypeRow kTamorTypes[] = {
    {V, 2, 0x1B},  {V, 4, 0x1B},  {V, 8, 0x1B},  {V, 12, 0x24}, {V, 1, 0x10},
    {V, 11, 0x80}, {A, 26, 0x0F}, {A, 31, 0x04}, {A, 14, 0x90}, {A, 22, 0x91},
};

// The accept lists are what IsFrameSupported searches. They are kept apart from the stream type
// tables, so a new codec needs an entry in both, and in the capacity lists if callers are to be
// told of it.
constexpr uint32_t kStdVideo[] = {4, 2, 12, 1, 9, 11};
constexpr uint32_t kStdAudio[] = {26, 31};
constexpr uint32_t kKvVideo[] = {4, 2, 129, 12, 1, 9, 11, 3};
constexpr uint32_t kVindoVideo[] = {4, 2, 1, 12, 11, 13};
constexpr uint32_t kVindoAudio[] = {14, 25, 8};
constexpr uint32_t kQxVideo[] = {4, 2, 1};
constexpr uint32_t kQxAudio[] = {14, 22};
constexpr uint32_t kTamorVideo[] = {4, 2, 1, 12};
constexpr uint32_t kTamorAudio[] = {26, 31, 14, 22};

// Makes an entry that names only a codec; its other fields are value-initialized.
constexpr WTCapacityInfo C(uint32_t codec)
{
    return {codec, {}};
}

// The C lists use the same codec numbers as the accept lists. The C++ lists use a second
// numbering, where for instance 26 and 31 appear as 33 and 38, so entries must not be copied from
// one to the other.
constexpr WTCapacityInfo kStdVideoC[] = {C(4), C(1), C(12), C(9)};
constexpr WTCapacityInfo kStdAudioC[] = {C(26), C(31)};
constexpr WTCapacityInfo kStdVideoCpp[] = {C(2), C(1), C(5), C(6)};
constexpr WTCapacityInfo kStdAudioCpp[] = {C(33), C(38)};
constexpr WTCapacityInfo kKvVideoC[] = {C(4), C(1), C(12), C(3), C(9)};
constexpr WTCapacityInfo kKvVideoCpp[] = {C(2), C(1), C(5), C(3), C(6)};
constexpr WTCapacityInfo kVindoVideoC[] = {C(4), C(1), C(12), C(11), C(13)};
constexpr WTCapacityInfo kVindoAudioC[] = {AudioCapacity(14, 8000, 1), AudioCapacity(25, 8000, 1),
                                           AudioCapacity(8, 8000, 1)};
constexpr WTCapacityInfo kVindoVideoCpp[] = {C(2), C(1), C(5)};
constexpr WTCapacityInfo kVindoAudioCpp[] = {AudioCapacity(28, 8000, 1), AudioCapacity(32, 8000, 1),
                                             AudioCapacity(22, 8000, 1)};
constexpr WTCapacityInfo kQxVideoC[] = {C(4), C(1)};
constexpr WTCapacityInfo kQxAudioC[] = {C(14), C(22)};
constexpr WTCapacityInfo kQxVideoCpp[] = {C(2), C(1)};
constexpr WTCapacityInfo kQxAudioCpp[] = {C(28), C(31)};
constexpr WTCapacityInfo kTamorVideoC[] = {C(4), C(1), C(12)};
constexpr WTCapacityInfo kTamorAudioC[] = {C(26), C(31), C(14), C(22)};
constexpr WTCapacityInfo kTamorVideoCpp[] = {C(2), C(1), C(5)};
constexpr WTCapacityInfo kTamorAudioCpp[] = {C(33), C(38), AudioCapacity(28, 0, 1), AudioCapacity(31, 0, 1)};

// The members are filled by position, in the order of PsVariantCodecs. The two accept lists share
// one span type and the four capacity lists another, so a swapped pair would still compile.
const PsVariantCodecs kStdCodecs{kStdTypes, kStdVideo, kStdAudio, kStdVideoC, kStdAudioC, kStdVideoCpp, kStdAudioCpp};
const PsVariantCodecs kKvCodecs{kKvTypes, kKvVideo, kStdAudio, kKvVideoC, kStdAudioC, kKvVideoCpp, kStdAudioCpp};
const PsVariantCodecs kVindoCodecs{kVindoTypes,  kVindoVideo,    kVindoAudio,   kVindoVideoC,
                                   kVindoAudioC, kVindoVideoCpp, kVindoAudioCpp};
const PsVariantCodecs kQxCodecs{kQxTypes, kQxVideo, kQxAudio, kQxVideoC, kQxAudioC, kQxVideoCpp, kQxAudioCpp};
const PsVariantCodecs kTamorCodecs{kTamorTypes,  kTamorVideo,    kTamorAudio,   kTamorVideoC,
                                   kTamorAudioC, kTamorVideoCpp, kTamorAudioCpp};

bool Contains(std::span<const uint32_t> list, uint32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Gives the codec number for the KV record. Two H.264 encode types fold into one number, and a
// type without a case goes out unchanged, cut to 16 bits.
uint16_t KvVideoCodec(uint32_t encodeType)
{
    switch (encodeType) {
    case kEncodeH264B:
    case kEncodeH264C: return 8;
    case kEncodePrivateVideo: return 2;
    case kEncodeMjpeg: return 5;
    default: return uint16_t(encodeType);
    }
}

} // namespace

// The set is held by reference and must outlive the packager; the sets in use are constants at
// namespace scope.
CPsVariantPackage::CPsVariantPackage(const PsVariantCodecs& codecs) : CPSPackaging(codecs.streamTypes), m_codecs(codecs)
{
}

// Frames that are neither video nor audio are refused whatever their encode type.
bool CPsVariantPackage::IsFrameSupported(const WTFrameInfo* frame)
{
    if (frame->frameType == kFrameVideo)
        return Contains(m_codecs.video, frame->encodeType);
    if (frame->frameType == kFrameAudio)
        return Contains(m_codecs.audio, frame->encodeType);
    return false;
}

uint32_t CPsVariantPackage::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return CPackage::AnswerCapacity(kind, m_codecs.videoC, m_codecs.audioC, entries, count);
}

uint32_t CPsVariantPackage::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return CPackage::AnswerCapacity(kind, m_codecs.videoCpp, m_codecs.audioCpp, entries, count);
}

CStdsPsPacket::CStdsPsPacket() : CPsVariantPackage(kStdCodecs) {}
CTamorPsPacket::CTamorPsPacket() : CPsVariantPackage(kTamorCodecs) {}

// KV ---------------------------------------------------------------------------------------------------------------

CKvPsPacket::CKvPsPacket() : CPsVariantPackage(kKvCodecs), m_creationTime(Platform::UnixTime())
{
    // Gives sound that comes before any picture a date to fall back on.
    m_runningTime = m_creationTime;
}

// Takes the frame's own time if it has one that packs to a non-zero value, else the running time.
// A frame without a calendar time is thus still dated by the stream's own progress.
uint32_t CKvPsPacket::DateTimeOf(const WTFrameInfo& frame) const
{
    const uint32_t packed = frame.time != 0 ? PackKvavTime(frame.time) : 0;
    return packed != 0 ? packed : PackKvavTime(m_runningTime);
}

// Advances the running time, fills the 20-byte video record and then runs the shared packaging.
// The record has to be complete before that call, because EsInfo copies it and Packet_P_Frame
// reads its time.
int32_t CKvPsPacket::Packet_Video_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo)
{
    const uint32_t rate = frame->frameRate ? frame->frameRate : m_frameRate;
    // A timestamp counts in milliseconds, so 5000 puts the clock 5 s after creation. Without one
    // the frame count serves: 50 frames at 25 per second give 2 s. With neither a timestamp nor a
    // rate the clock stays where it was.
    if (frame->timestamp != 0)
        m_runningTime = m_creationTime + frame->timestamp / 1000;
    else if (rate != 0)
        m_runningTime = m_creationTime + m_videoFrames / rate;
    uint8_t* r = m_videoRecord;
    std::memcpy(r, "KVES", 4);
    StoreU16BE(r + 4, 1);
    StoreU16BE(r + 6, KvVideoCodec(frame->encodeType));
    // The offset is added modulo 65536, so a reader's 16-bit subtraction restores the value: 1920
    // is stored as 0x780 + 0x1234 = 0x19B4.
    StoreU16BE(r + 8, uint16_t(frame->width + kFieldOffset));
    StoreU16BE(r + 10, uint16_t(frame->height + kFieldOffset));
    // The rate goes in tenths, so 25 frames per second become 250.
    StoreU16BE(r + 12, uint16_t(frame->frameRate * 10));
    StoreU16BE(r + 14, 0x000A);
    // The time is the one little-endian field of the record. Packet_P_Frame loads it from the same
    // offset in the same byte order, so the two must change together.
    StoreU32LE(r + 16, DateTimeOf(*frame));
    return CPSPackaging::Packet_Video_Frame(frame, buffer, outInfo);
}

// Does the same for sound, but leaves the running time alone: a sound frame without a time of its
// own is dated by the latest picture. The encode type is stored as it is, without the mapping that
// video gets.
int32_t CKvPsPacket::Packet_Audio_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo)
{
    uint8_t* r = m_audioRecord;
    std::memcpy(r, "KVES", 4);
    StoreU16BE(r + 4, 1);
    StoreU16BE(r + 6, uint16_t(frame->encodeType));
    // The sample rate takes four bytes where the other sizes take two, which moves the fields
    // behind it; 8000 is stored as 0x3174.
    StoreU32BE(r + 8, frame->samplesPerSec + kFieldOffset);
    StoreU16BE(r + 12, uint16_t(frame->bitsPerSample + kFieldOffset));
    StoreU16BE(r + 14, uint16_t(frame->channels + kFieldOffset));
    StoreU32LE(r + 16, DateTimeOf(*frame));
    return CPSPackaging::Packet_Audio_Frame(frame, buffer, outInfo);
}

// Copies the record as the latest frame of that kind left it; before the first such frame its 20
// bytes are zero.
void CKvPsPacket::EsInfo(bool video, FieldWriter& out)
{
    out.Write(video ? m_videoRecord : m_audioRecord);
}

// Writes the pack header, then the system header and map if the record's time has changed, and
// last the picture's PES packets. Each step runs only if the one before it succeeded, and the
// result is the sum of their bytes.
int32_t CKvPsPacket::Packet_P_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer)
{
    int32_t total = Packet_PS_Header(frame, buffer, false);
    const uint32_t recordTime = LoadU32LE(m_videoRecord + 16);
    // The map repeats whenever the second changes.
    if (total >= 0 && recordTime != m_lastRecordTime) {
        const int32_t system = Packet_System_Header(frame, buffer);
        const int32_t map = system < 0 ? -1 : MapInOwnPack(frame, buffer);
        total = map < 0 ? -1 : total + system + map;
    }
    // No other method sets this, and it starts at 0, so the first frame to come through here
    // repeats the map unless its packed time is 0.
    m_lastRecordTime = recordTime;
    const int32_t pes = total < 0 ? -1 : Generate_PES_From_Video_Frame(frame, buffer);
    return pes < 0 ? -1 : total + pes;
}

// Vindo ------------------------------------------------------------------------------------------------------------

CVindoPsPacket::CVindoPsPacket() : CPsVariantPackage(kVindoCodecs) {}

// The rate is checked before the codec, so audio at another rate is refused whatever its encode
// type.
bool CVindoPsPacket::IsFrameSupported(const WTFrameInfo* frame)
{
    if (frame->frameType == kFrameAudio && frame->samplesPerSec != 8000)
        return false;
    return CPsVariantPackage::IsFrameSupported(frame);
}

// Repeats the rate check for G.711 A-law alone, as a failure with a log line. The other audio
// codecs are held to 8 kHz only by IsFrameSupported.
int32_t CVindoPsPacket::Packet_Audio_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo)
{
    if (frame->encodeType == kEncodeG711A && frame->samplesPerSec != 8000) {
        WT_LOG(Platform::kLogWarn, "Sample Rate must be 8K in G711, actual value: %d.\n", frame->samplesPerSec);
        return -1;
    }
    return CPSPackaging::Packet_Audio_Frame(frame, buffer, outInfo);
}

// Writes nothing outside back-play mode. In it, the descriptor takes 24 bytes: tag, length and the
// 22 bytes that the length counts.
void CVindoPsPacket::ProgramInfo(const WTFrameInfo* frame, FieldWriter& out)
{
    if (!m_backPlay)
        return;
    uint8_t packedTime[4];
    // Unlike the KV record there is no running time to fall back on: a frame without a time writes
    // four zero bytes.
    StoreU32LE(packedTime, frame->time ? PackKvavTime(frame->time) : 0);
    out.Bits(8, kDateTimeTag); // descriptor_tag
    out.Bits(8, 2 + 16 + 4);   // descriptor_length
    out.Write(AsBytes("KV"));  // the maker's mark
    out.Fill(16, 0xFF);        // reserved
    out.Write(packedTime);     // the packed date-time, least significant byte first
    // Kept unpacked, because Packet_P_Frame compares it with the frame's raw time.
    m_lastCalendarTime = frame->time;
}

int32_t CVindoPsPacket::Packet_P_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer)
{
    int32_t total = Packet_PS_Header(frame, buffer, false);
    // The map is repeated only when the time differs from the last one written by ProgramInfo.
    // With frames timed 100, 100 and 101 after a map for 100, only the third brings a new map.
    if (total >= 0 && m_backPlay && frame->time != m_lastCalendarTime) {
        const int32_t system = Packet_System_Header(frame, buffer);
        const int32_t map = system < 0 ? -1 : MapInOwnPack(frame, buffer);
        total = map < 0 ? -1 : total + system + map;
    }
    const int32_t pes = total < 0 ? -1 : Generate_PES_From_Video_Frame(frame, buffer);
    return pes < 0 ? -1 : total + pes;
}

// QX ---------------------------------------------------------------------------------------------------------------

CQXPsPacket::CQXPsPacket() : CPsVariantPackage(kQxCodecs) {}

// Advances the clock by one frame period and ignores the frame's own timestamp. At a rate of 25
// the step is 3600 ticks of 90 kHz, so from 0 the first picture gets PTS 3600 and SCR 0. The SCR
// stays one step behind, which gives the data time to arrive before it is shown. A rate of 0
// counts as 1, which avoids a division by zero.
void CQXPsPacket::Calc_Video_Timestamp(const WTFrameInfo*)
{
    const uint64_t step = 90000 / std::max<uint32_t>(m_frameRate, 1);
    m_videoPts += step;
    m_videoDts = m_videoPts;
    m_scr = m_videoPts - step;
}

void CQXPsPacket::Calc_Audio_Timestamp(const WTFrameInfo*)
{
    m_audioPts += 3240; // 36 ms, whatever the frame holds
    m_scr = m_audioPts - 3240;
}

// Overrides the caller's choice: each pack of this variant gets the long header.
int32_t CQXPsPacket::Packet_PS_Header(const WTFrameInfo* frame, CDynamicBuffer& buffer, bool)
{
    return CPSPackaging::Packet_PS_Header(frame, buffer, true);
}

int32_t CQXPsPacket::Packet_PS_MAP(const WTFrameInfo*, CDynamicBuffer& buffer)
{
    // The version counts changes of the stream types, and the first types noted do not count as
    // one. The field below carries the low four bits of the count over a 1, so count 3 is sent as
    // 7.
    if (m_videoStreamType != m_psmVideoStreamType || m_audioStreamType != m_psmAudioStreamType) {
        if (m_psmVideoStreamType || m_psmAudioStreamType)
            m_psmVersion = (m_psmVersion + 1) & 31;
        m_psmVideoStreamType = m_videoStreamType;
        m_psmAudioStreamType = m_audioStreamType;
    }
    // The same map whatever the codecs: H.264 (or MPEG-4 video) with its timing, and G.711.
    uint8_t map[36];
    // The layout has no optional parts, so the fields fill the 36 bytes exactly; any added field
    // needs a larger array.
    FieldWriter out(map, sizeof map);
    out.Bits(24, 0x000001); // packet_start_code_prefix
    out.Bits(8, 0xBC);      // map_stream_id
    const size_t mapLength = out.Size();
    out.Bits(16, 0);                             // program_stream_map_length, set below
    out.Flag(true);                              // current_next_indicator
    out.Flag(true);                              // single_extension_stream_flag
    out.Flag(true);                              // reserved
    out.Bits(5, (m_psmVersion << 1 | 1) & 0x1F); // program_stream_map_version: the count one bit up, over a 1
    out.Bits(7, 0x7F);                           // reserved
    out.Flag(true);                              // marker_bit
    out.Bits(16, 0);                             // program_stream_info_length
    const size_t entriesLength = out.Size();
    out.Bits(16, 0);                                      // elementary_stream_map_length, set below
    out.Bits(8, m_videoStreamType == 0x10 ? 0x10 : 0x1B); // stream_type
    out.Bits(8, 0xE0);                                    // elementary_stream_id
    const size_t esInfoLength = out.Size();
    out.Bits(16, 0);   // elementary_stream_info_length, set below
    out.Bits(8, 0x2A); // descriptor_tag: AVC timing and HRD
    const size_t descriptorLength = out.Size();
    out.Bits(8, 0);                                            // descriptor_length, set below
    out.Flag(false);                                           // hrd_management_valid_flag
    out.Bits(6, 0x3F);                                         // reserved
    out.Flag(true);                                            // picture_and_timing_info_present
    out.Flag(true);                                            // 90kHz_flag
    out.Bits(7, 0x7F);                                         // reserved
    // A tick is half a frame period, as H.264 timing counts two per frame: 25 frames per second
    // give 90000 / 50 = 1800. An unknown rate is sent as 0.
    out.Bits(32, m_frameRate ? 90000 / (2 * m_frameRate) : 0); // num_units_in_tick
    out.Flag(false);                                           // fixed_frame_rate_flag
    out.Flag(false);                                           // temporal_poc_flag
    out.Flag(false);                                           // picture_to_display_conversion_flag
    out.Bits(5, 0x1F);                                         // reserved
    out.Bits(8, 0xFE); // the maker's: a mark, then the picture's width and height in units of 8
    // One byte holds sizes up to 2047; 1920x1080 gives 240 and 135.
    out.Bits(8, uint8_t(m_width / 8));
    out.Bits(8, uint8_t(m_height / 8));
    // The length excludes the tag and itself, which makes 10 here; the stream's info length, which
    // includes those two bytes, becomes 12.
    map[descriptorLength] = uint8_t(out.Size() - descriptorLength - 1);
    out.PatchU16(esInfoLength, uint16_t(out.Size() - esInfoLength - 2));
    out.Bits(8, 0x90); // stream_type: G.711
    out.Bits(8, 0xC0); // elementary_stream_id
    out.Bits(16, 0);   // elementary_stream_info_length
    // This variant's length counts the CRC_32 as well.
    out.PatchU16(entriesLength, uint16_t(out.Size() - entriesLength - 2 + 4));
    out.Bits(32, 0); // CRC_32, left zero
    // Set only after the CRC field is in, so that it counts those four bytes too: 36 - 4 - 2 = 30.
    out.PatchU16(mapLength, uint16_t(out.Size() - mapLength - 2));
    return Append(buffer, map, uint32_t(out.Size()));
}

// Writes one PES packet, with stuffing in its header so that header and data together fill a
// multiple of four bytes. No DTS is written.
int32_t CQXPsPacket::PaddedPes(uint8_t streamId, bool withPts, uint64_t pts, const uint8_t* data, uint32_t length,
                               CDynamicBuffer& buffer)
{
    // The header takes 9 bytes, or 14 with the five of a PTS. For 101 data bytes with a PTS, 115
    // leaves 3 over, so one stuffing byte makes 116; the outer remainder turns a stuffing of 4
    // into 0.
    const uint32_t fixed = withPts ? 14 : 9;
    const uint32_t stuffing = (4 - (fixed + length) % 4) % 4;
    // Enough for the longest case, 14 bytes and 3 of stuffing.
    uint8_t header[20];
    FieldWriter out(header, sizeof header);
    WritePesHeader(out, streamId, length, false, withPts ? &pts : nullptr, nullptr, stuffing);
    const int32_t head = Append(buffer, header, uint32_t(out.Size()));
    const int32_t body = head < 0 ? -1 : Append(buffer, data, length);
    return body < 0 ? -1 : head + body;
}

// Uses the PTS that Calc_Video_Timestamp left, so the clock must be advanced before the picture's
// packets are written.
int32_t CQXPsPacket::Packet_Video_PES(const uint8_t* data, uint32_t length, CDynamicBuffer& buffer, bool withTimestamps)
{
    return PaddedPes(0xE0, withTimestamps, m_videoPts, data, length, buffer);
}

// The track number is ignored: sound always goes out under stream id 0xC0, the one entry for it in
// the map.
int32_t CQXPsPacket::Packet_Audio_PES(const uint8_t* data, uint32_t length, CDynamicBuffer& buffer, uint32_t,
                                      bool timed)
{
    return PaddedPes(0xC0, timed, m_audioPts, data, length, buffer);
}

// An MPEG-4 picture goes out whole as one unit, with timestamps; other codecs are handed to
// WriteUnits, along with the message for a frame without a prefix code.
int32_t CQXPsPacket::Generate_PES_From_Video_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer)
{
    if (frame->encodeType == kEncodeMpeg4) {
        bool timestamps = true;
        return WriteUnit(frame->data, frame->length, buffer, timestamps);
    }
    return WriteUnits(frame, buffer, true, "Cannot find prefix code while encode_type is h265(or h265).\n");
}

// Each call makes a new packager, so clocks, records and the map version belong to one stream and
// start afresh with it.
std::unique_ptr<CPSPackaging> CreatePsPackager(uint32_t packageType)
{
    switch (packageType) {
    case kPackagePs: return std::make_unique<CStdsPsPacket>();
    case kPackageKvPs: return std::make_unique<CKvPsPacket>();
    case kPackageVindoPs: return std::make_unique<CVindoPsPacket>();
    case kPackageQxPs: return std::make_unique<CQXPsPacket>();
    case kPackageTamorPs: return std::make_unique<CTamorPsPacket>();
    default: return nullptr;
    }
}

} // namespace Korvel::Wrapton
