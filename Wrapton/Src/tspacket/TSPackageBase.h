// The transport-stream packager: turns one frame at a time into 188-byte packets of a one-program stream, with
// the program tables, the PES headers, the continuity counters and the 90 kHz clocks derived from the frames'
// millisecond timestamps. The variants differ in the codecs they take and in a few packet-plan hooks.
#pragma once

#include "MpegShared.h"
#include "Package.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace Korvel::Wrapton {

constexpr int32_t kTsPacketSize = 188;

/// A piece of a PES: its header, an inserted delimiter, or the frame itself. The packetiser copies the pieces
/// straight into the packets, so a payload byte is copied once.
struct PesPiece {
    const uint8_t* data;
    uint32_t length;
};

class CTSPackageBase {
public:
    CTSPackageBase();
    virtual ~CTSPackageBase() = default;
    CTSPackageBase(const CTSPackageBase&) = delete;
    CTSPackageBase& operator=(const CTSPackageBase&) = delete;

    /// Writes the frame's packets from `dest` on; the bytes written, or -1.
    virtual int32_t Packet_One_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame, WTOutFrameInfo* outInfo);
    /// Takes the stream types, the frame rate and a base time from a header; null changes nothing.
    virtual bool Init_Header_Info(const WTHeaderInfo* header);
    /// Lists the stream of the frame's kind and codec in the program maps from now on, before its first frame.
    void Announce(const WTFrameInfo* frame);
    bool KeyFrameSeen() const { return m_keyFrameSeen; }
    virtual bool IsFrameSupported(const WTFrameInfo* frame) = 0;
    virtual uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) = 0;
    virtual uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) = 0;

    static uint8_t Get_Video_Stream_Type(uint32_t encodeType);
    static uint8_t Get_Audio_Stream_Type(uint32_t encodeType);

protected:
    virtual int32_t Packet_Video_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame);
    virtual int32_t Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame);
    virtual int32_t Packet_I_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame);
    virtual int32_t Packet_P_Frame(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame);
    virtual int32_t Packet_TSPack_PAT(uint8_t* dest, int32_t destLen);
    virtual int32_t Packet_TSPack_PMT(uint8_t* dest, int32_t destLen);
    /// The PES in packets; a `timed` one, the first of its frame, carries the PCR on the PCR PID.
    virtual int32_t Packet_TSPack_PES(uint8_t* dest, int32_t destLen, std::span<const PesPiece> pes, bool isVideo,
                                      bool timed);
    virtual int32_t Packet_Video_PES(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame);
    virtual int32_t Packet_Audio_PES(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame);
    virtual int32_t Init_Encode_Type(const WTFrameInfo* frame);
    virtual void Init_Video_Parameters(const WTFrameInfo* frame);
    virtual void Init_Start_Time(const WTFrameInfo* frame);
    virtual void Calc_Video_Timestamp(const WTFrameInfo* frame);
    virtual void Calc_Audio_Timestamp(const WTFrameInfo* frame);
    uint32_t Get_Next_Timestamp(const WTFrameInfo* frame) const;

    // Hooks of the packet plan.
    enum class PacketKind { kPat, kPmt, kPes };
    /// Called after every PAT and PMT packet, and after every PES packet where HooksPesPackets says so; writes what
    /// must follow it and returns its size, or -1.
    virtual int32_t AfterPacket(uint8_t*, int32_t, PacketKind) { return 0; }
    /// Whether AfterPacket follows PES packets too; where it does not, a PES goes out without a call per packet.
    virtual bool HooksPesPackets() const { return false; }
    virtual uint16_t PmtPcrPid() const;
    /// Called once the PMT's version is settled, before its entries are written.
    virtual void AfterPmtVersion() {}

    /// The packets of a PES of `left` bytes, whose pieces Packet_TSPack_PES checked; `hooked` where AfterPacket
    /// follows each of them.
    template <bool hooked>
    int32_t PesPackets(uint8_t* dest, int32_t destLen, std::span<const PesPiece> pes, uint32_t left, bool isVideo,
                       bool timed);
    /// The audio PES with the given stream id, `aligned` when it sets the data_alignment_indicator; a frame too long
    /// for one goes in several.
    int32_t PacketAudioPes(uint8_t* dest, int32_t destLen, const WTFrameInfo* frame, uint8_t streamId, bool aligned);
    /// A transport packet's 4-byte header on `pid`, with an adaptation field or a payload alone; advances `cc`.
    static uint32_t PacketHeader(uint16_t pid, bool unitStart, bool adaptation, uint8_t& cc);
    /// PAT then PMT; bytes or -1.
    int32_t PacketTables(uint8_t* dest, int32_t destLen);
    /// The first video frame's PTS: on the audio's time line where it lies within the follow reach of it, else from
    /// the clock, and where it starts the time line, no earlier than the reordered pictures need.
    uint64_t FirstVideoPts(uint32_t t) const;
    uint64_t FirstAudioPts(uint32_t t) const;
    /// Moves the PCR up to the frame just timed, at caller time `t`, as far as what both streams write next allows.
    void AdvancePcr(bool video, uint32_t t);
    void AdvanceVideoPts(const WTFrameInfo* frame);
    void AdvanceAudioPts(const WTFrameInfo* frame);
    /// 90 kHz ticks from picture to picture at the current frame rate.
    uint64_t FrameTicks() const { return 90000 / std::max<uint32_t>(m_frameRate, 1); }

    uint64_t m_pcr = 0; ///< The PCR base of the next PES on the PCR PID; never below the one written last.
    bool m_pcrWritten = false;
    uint64_t m_writtenPcr = 0;  ///< The PCR base written last.
    uint64_t m_latest = 0;      ///< The latest decoding time of the frames timed so far.
    uint64_t m_latestAtPcr = 0; ///< What `m_latest` was when the last PCR was written.
    /// The earliest decoding time of the frames timed before the first PCR: their PES precede it in the stream.
    uint64_t m_earliestBeforePcr = UINT64_MAX;
    uint64_t m_videoPts = 0;
    uint64_t m_videoDts = 0;
    uint64_t m_previousVideoDts = 0; ///< Of the picture before the one timed last.
    uint64_t m_latestVideoPts = 0;   ///< The latest presentation time of a picture since the time line began.
    uint64_t m_audioPts = 0;
    uint8_t m_ccVideo = 0, m_ccAudio = 0, m_ccPat = 0, m_ccPmt = 0;
    uint16_t m_videoPid = 0x0012, m_audioPid = 0x0013, m_pmtPid = 0x0010;
    uint16_t m_pmtPcrPid = 0xFFFF; ///< As the last program map gave it.
    uint8_t m_pmtVersion = 0;
    uint32_t m_frameRate = 0;
    uint8_t m_videoStreamType = 0, m_audioStreamType = 0;
    uint8_t m_pmtVideoStreamType = 0, m_pmtAudioStreamType = 0;
    uint32_t m_videoFrames = 0, m_audioFrames = 0;
    uint32_t m_audioDuration = 0; ///< Of the last audio frame, in 90 kHz ticks.
    bool m_keyFrameSeen = false;
    uint32_t m_previousSequence = 0, m_currentSequence = 0;
    uint32_t m_clock = 0; ///< Milliseconds: the base time, then the time of the frame timed last.
    bool m_rebase = false;
    uint32_t m_lastVideoTime = 0, m_lastAudioTime = 0;
    uint32_t m_firstVideoTime = 0, m_firstAudioTime = 0; ///< Caller times of the first frames written.
    bool m_announcedAudio = false;                       ///< Sound is known to come, from the caller time below.
    uint32_t m_announcedAudioTime = 0;
    uint8_t m_resync = 0; ///< 1 audio reported a loss, 2 a key frame followed.
    float m_tickFraction = 0;
    DecodeClock m_decodeClock;
};

} // namespace Korvel::Wrapton
