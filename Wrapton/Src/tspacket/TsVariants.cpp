/*
 * Builds one of four transport-stream packagers by package type. Three keep the core's packet flow
 * and differ in their codec tables, one of them also in its audio PES; COstraTSPacket replaces the
 * timing, the table spacing and the clock. There, timing a frame may start the PCR through
 * StartPcr, and AfterPacket then adds PCR packets between the others as they are counted. A frame
 * must therefore be timed before its tables are written, or the first PCR would miss the PMT that
 * it follows.
 */
#include "TsVariants.h"
#include "Package.h"

#include "Log.h"
#include "MpegShared.h"
#include "tool/WriterTools.h"

#include <algorithm>

namespace Korvel::Wrapton {
namespace {

constexpr uint64_t kPcrLead = 900; // 10 ms ahead of the first PES
constexpr uint8_t kPrivateStream1 = 0xBD;

constexpr uint32_t kAllVideo[] = {4, 2, 8, 1, 12, 9};
constexpr uint32_t kOstraVideo[] = {4, 2, 8, 12, 9};
constexpr uint32_t kStdAudio[] = {26, 31};
constexpr uint32_t kG711Audio[] = {26, 31, 14, 22};
constexpr uint32_t kOstraAudio[] = {26};

constexpr WTCapacityInfo kStdVideoC[] = {{4, {}}, {12, {}}, {1, {}}};
constexpr WTCapacityInfo kStdAudioC[] = {{26, {}}, {31, {}}};
constexpr WTCapacityInfo kStdVideoCpp[] = {{2, {}}, {5, {}}, {1, {}}};
constexpr WTCapacityInfo kStdAudioCpp[] = {{33, {}}, {38, {}}};
constexpr WTCapacityInfo kKvVideoC[] = {{4, {}}, {1, {}}, {12, {}}, {9, {}}};
constexpr WTCapacityInfo kKvAudioC[] = {{14, {}}, {22, {}}, {26, {}}, {31, {}}};
constexpr WTCapacityInfo kKvVideoCpp[] = {{2, {}}, {1, {}}, {5, {}}, {6, {}}};
constexpr WTCapacityInfo kKvAudioCpp[] = {{28, {}}, {31, {}}, {33, {}}, {38, {}}};
constexpr WTCapacityInfo kOstraAudioC[] = {{26, {}}};
constexpr WTCapacityInfo kOstraAudioCpp[] = {{33, {}}};

// The capacity lists are fixed tables; they need not match what a variant accepts.
const TsVariantCodecs kStdCodecs{kAllVideo, kStdAudio, kStdVideoC, kStdAudioC, kStdVideoCpp, kStdAudioCpp};
const TsVariantCodecs kKvCodecs{kAllVideo, kG711Audio, kKvVideoC, kKvAudioC, kKvVideoCpp, kKvAudioCpp};
// The capacity answer is wider than the accepted set here: kStdVideoC lists type 1, which
// kOstraVideo lacks, so such a frame is refused.
const TsVariantCodecs kOstraCodecs{kOstraVideo, kOstraAudio, kStdVideoC, kOstraAudioC, kStdVideoCpp, kOstraAudioCpp};

bool Contains(std::span<const uint32_t> list, uint32_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// The frame must not be null; CTsPacket::CheckFrame returns before this call when it is. A kind
// that is neither video nor audio is unsupported, which CheckFrame turns into WT_FRAME_REFUSED.
bool CTsVariantPackage::IsFrameSupported(const WTFrameInfo* frame)
{
    if (frame->frameType == kFrameVideo)
        return Contains(m_codecs.video, frame->encodeType);
    if (frame->frameType == kFrameAudio)
        return Contains(m_codecs.audio, frame->encodeType);
    return false;
}

uint32_t CTsVariantPackage::GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return CPackage::AnswerCapacity(kind, m_codecs.videoC, m_codecs.audioC, entries, count);
}

uint32_t CTsVariantPackage::GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count)
{
    return CPackage::AnswerCapacity(kind, m_codecs.videoCpp, m_codecs.audioCpp, entries, count);
}

// The base keeps a reference to the table, not a copy, so whatever is passed must outlive the
// packager; these tables live as long as the program.
CStdTSPackage::CStdTSPackage() : CTsVariantPackage(kStdCodecs) {}
CTamorTSPackage::CTamorTSPackage() : CTsVariantPackage(kKvCodecs) {}
CKvTSPackage::CKvTSPackage() : CTsVariantPackage(kKvCodecs) {}

int32_t CKvTSPackage::Packet_Audio_PES(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame)
{
    return PacketAudioPes(dest, destLen, frame, kPrivateStream1, false);
}

COstraTSPacket::COstraTSPacket() : CTsVariantPackage(kOstraCodecs)
{
    // Each PID must stay distinct, also from the 0x0023 of m_pcrPid, whose packets carry a
    // continuity counter of their own.
    m_videoPid = 0x0021;
    m_audioPid = 0x0022;
    m_pmtPid = 0x0020;
}

int32_t COstraTSPacket::Packet_One_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame,
                                         WTOutFrameInfo* outInfo)
{
    // The frame description keeps only what the writer put in it.
    (void)outInfo;
    return CTSPackageBase::Packet_One_Frame(dest, destLen, frame, nullptr);
}

int32_t COstraTSPacket::Packet_P_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame)
{
    // Spaces the tables by frame rate: at 25 per second they precede every third picture, 120 ms
    // apart, at 15 every second one, about 133 ms apart, and below 11 every picture.
    m_psiInterval = m_frameRate >= 20 ? 3 : (m_frameRate >= 11 ? 2 : 1);
    int32_t written = 0;
    if (m_videoFrames % m_psiInterval == 0) {
        written = PacketTables(dest, destLen);
        if (written < 0)
            return -1;
    }
    const int32_t pes = Packet_Video_PES(dest + written, destLen - written, frame);
    return pes < 0 ? -1 : written + pes;
}

// Unlike pictures, each sound frame carries the tables. The timestamp comes first because it may
// call StartPcr, whose first PCR packet has to follow the PMT written here and precede the PES.
int32_t COstraTSPacket::Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame)
{
    if (Init_Encode_Type(frame) < 0)
        return -1;
    Init_Start_Time(frame);
    Calc_Audio_Timestamp(frame);
    const int32_t tables = PacketTables(dest, destLen);
    if (tables < 0)
        return -1;
    const int32_t pes = Packet_Audio_PES(dest + tables, destLen - tables, frame);
    if (pes < 0)
        return -1;
    // Set only once the frame is packed, so a failed frame leaves the duration of the one before.
    m_audioDuration = AudioDurationTicks(frame);
    return tables + pes;
}

void COstraTSPacket::Calc_Video_Timestamp(const WTFrameInfo* frame)
{
    const uint32_t t = frame->timestamp;
    // Saved now because the first-picture branch clears m_rebase, while the announced-sound test
    // below needs its earlier value.
    const bool rebased = m_rebase;
    if (IsKeySubType(frame->subType))
        m_decodeClock.Declare(frame);
    if (m_videoFrames == 0) {
        m_videoPts = FirstVideoPts(t);
        m_latestVideoPts = m_videoPts;
        m_rebase = false;
        m_firstVideoTime = t;
    } else {
        AdvanceVideoPts(frame);
    }
    m_videoDts = m_decodeClock.Next(m_videoPts, FrameTicks());
    // The PCR starts from the decode time, not the presentation time, since a picture must reach
    // the decoder before it is decoded.
    if (m_pcrUnset) {
        uint64_t start = m_videoDts;
        // Sound announced before the pictures that came ahead of it: its first frame will lie on their line.
        if (m_audioFrames == 0 && m_announcedAudio && !rebased && OnTimeLine(m_announcedAudioTime, t, t))
            start = std::min(start, AtCallerTime(m_videoPts, t, m_announcedAudioTime));
        StartPcr(start);
    }
    m_lastVideoTime = t;
    // Milliseconds of the latest timed frame, written by both streams; a sound resync reads it
    // back.
    m_clock = uint32_t(m_videoPts / 90);
}

void COstraTSPacket::Calc_Audio_Timestamp(const WTFrameInfo* frame)
{
    const uint32_t t = frame->timestamp;
    // A resync puts the sound at the last frame's time, cut to whole milliseconds: a PTS of 183003
    // gives m_clock 2033 and a sound PTS of 182970.
    if (m_resync == 2) {
        m_audioPts = 90ull * m_clock;
        m_resync = 0;
    } else if (m_audioFrames == 0) {
        m_audioPts = FirstAudioPts(t);
        m_rebase = false;
        m_firstAudioTime = t;
    } else {
        AdvanceAudioPts(frame);
    }
    // Sound ahead of the pictures that are known to come starts the clock, which their PCR PID carries.
    if (m_pcrUnset && m_videoStreamType != 0)
        StartPcr(m_audioPts);
    m_lastAudioTime = t;
    m_clock = uint32_t(m_audioPts / 90);
}

void COstraTSPacket::StartPcr(uint64_t start)
{
    // 10 ms ahead of the first PES where there is room: a stream that starts at 0 starts its PCR there.
    m_pcrBase = Subtract90k(start, kPcrLead);
    m_pcrUnset = false;
    m_firstPcrDue = true;
}

uint16_t COstraTSPacket::PmtPcrPid() const
{
    // PID 0x1FFF in a program map means that the program has no PCR, the answer while no video
    // stream type is known.
    return m_videoStreamType ? m_pcrPid : 0x1FFF;
}

void COstraTSPacket::AfterPmtVersion()
{
    // Every table lists AAC, whether or not audio came.
    m_audioStreamType = 0x0F;
}

// Returns the bytes added at dest, 0 for none, or -1 when a PCR packet does not fit. One call can
// add two packets, the first PCR and a paced one, so the second goes in after `written`.
int32_t COstraTSPacket::AfterPacket(uint8_t* dest, int32_t destLen, PacketKind kind)
{
    int32_t written = 0;
    if (m_firstPcrDue && kind == PacketKind::kPmt) {
        // A reader times a PES only from a PCR before it: the clock's first packet goes ahead of the first PES,
        // outside the count of the packets that pace the others.
        written = PcrPacket(dest, destLen, kind);
        if (written < 0)
            return -1;
        m_firstPcrDue = false;
    }
    if (++m_packets % 100 != 0)
        return written;
    // Steps are 2700 ticks (30 ms), with 90 more (1 ms) whenever the fraction passes 1, first on
    // the 13th step. The average is 2700 + 0.08 * 90 = 2707.2 ticks, or 30.08 ms.
    m_pcrFraction += 0.08f;
    if (m_pcrFraction >= 1.0f) {
        m_pcrFraction -= 1.0f;
        m_pcrBase += 2790;
    } else {
        m_pcrBase += 2700;
    }
    // The PCR base is a 33-bit field, so it wraps to 0 after 2^33 - 1.
    m_pcrBase &= kClock33Mask;
    // Taken from the m_pcr27 of the step before. Both start at 0, so the extension stays 0 and the
    // PCR moves in whole 90 kHz ticks.
    m_pcrExtension = uint32_t(m_pcr27 % 300);
    m_pcr27 = m_pcrBase * 300 + m_pcrExtension;
    const int32_t paced = PcrPacket(dest + written, destLen - written, kind);
    return paced < 0 ? -1 : written + paced;
}

int32_t COstraTSPacket::PcrPacket(uint8_t* dest, int32_t destLen, PacketKind after)
{
    // Checked before any byte is written, so a failure leaves dest untouched; `after` only selects
    // the log text.
    if (destLen < kTsPacketSize) {
        if (after == PacketKind::kPes)
            WT_LOG(Platform::kLogWarn, "pDestBuf(size: %d) cannot hold whole PES(size: %d).\n", destLen, kTsPacketSize);
        else
            WT_LOG(Platform::kLogWarn, "pDestBuf's size(%d) is not enough to hold a TS pack.\n", destLen);
        return -1;
    }
    FieldWriter out(dest, kTsPacketSize);
    out.Bits(32, PacketHeader(m_pcrPid, true, true, m_ccPcr));
    out.Bits(8, kTsPacketSize - 5); // adaptation_field_length: the rest of the packet
    out.Bits(3, 0);                 // discontinuity, random_access, elementary_stream_priority indicators
    out.Flag(true);                 // PCR_flag
    out.Bits(4, 0);                 // OPCR, splicing_point, transport_private_data, extension flags
    WritePcr(out, m_pcrBase, m_pcrExtension);
    // Header 4, length 1, flags 1 and PCR 6 make 12 bytes, which leaves 176 of 188 to stuff; the
    // packet has no payload.
    out.Fill(kTsPacketSize - out.Size(), 0xFF); // stuffing_byte
    return kTsPacketSize;
}

std::unique_ptr<CTSPackageBase> CreateTsPackager(uint32_t packageType)
{
    // Keep these cases in step with CreationFailure in TsPacket.cpp: CTsPacket calls this only for
    // types named there, so a type added here alone would never be made by it.
    switch (packageType) {
    case kPackageTs: return std::make_unique<CStdTSPackage>();
    case kPackageTamorTs: return std::make_unique<CTamorTSPackage>();
    case kPackageOstraTs: return std::make_unique<COstraTSPacket>();
    case kPackageKvTs: return std::make_unique<CKvTSPackage>();
    default: return nullptr;
    }
}

} // namespace Korvel::Wrapton
