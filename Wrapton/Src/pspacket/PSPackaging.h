// The program-stream packager: appends a frame's program-stream bytes to the writer's buffer. A pack header goes
// before every frame, the system header and the stream map before key frames (and before audio while there is no
// video), and the frame follows in PES packets of at most 61440 payload bytes, one or more per NAL unit. Outside
// back-play mode the clocks run one second ahead of the frames' own times.
#pragma once

#include "Package.h"
#include "tspacket/MpegShared.h"

#include <cstdint>
#include <span>

namespace Korvel::Wrapton {

/// Which stream type a variant writes for an encode type.
struct PsStreamTypeRow {
    uint32_t frameType;
    uint32_t encodeType;
    uint8_t streamType;
};

class CPSPackaging {
public:
    explicit CPSPackaging(std::span<const PsStreamTypeRow> streamTypes) : m_streamTypes(streamTypes) {}
    virtual ~CPSPackaging() = default;
    CPSPackaging(const CPSPackaging&) = delete;
    CPSPackaging& operator=(const CPSPackaging&) = delete;

    /// The bytes appended; 0 for a video frame before the first key frame; -1.
    virtual int32_t Packet_One_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo);
    virtual bool IsFrameSupported(const WTFrameInfo* frame) = 0;
    virtual uint32_t GetPacketCapacityC(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) = 0;
    virtual uint32_t GetPacketCapacityCPP(uint32_t kind, const WTCapacityInfo** entries, uint32_t* count) = 0;

    /// From the next frame on, the clocks are the frames' own timestamps.
    void SetBackPlay() { m_backPlay = true; }

    static constexpr uint32_t kMaxPesPayload = 61440;
    // Leaves room for the length field to hold the header and any padding.
    static constexpr uint32_t kMaxAudioPesPayload = 65524;
    static constexpr uint64_t kMuxRate = 307500; // bytes per second

protected:
    virtual int32_t Packet_I_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer);
    virtual int32_t Packet_P_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer);
    /// Sets the stream type, then times and writes the frame.
    virtual int32_t Packet_Video_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo);
    virtual int32_t Packet_Audio_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer, WTOutFrameInfo* outInfo);
    virtual int32_t Packet_PS_Header(const WTFrameInfo* frame, CDynamicBuffer& buffer, bool longForm);
    /// The stream map of the variants: version modulo 4 in bits 3 and 4, a zero CRC.
    virtual int32_t Packet_PS_MAP(const WTFrameInfo* frame, CDynamicBuffer& buffer);
    /// The stream map, then, when there was one, a pack header for what follows it.
    int32_t MapInOwnPack(const WTFrameInfo* frame, CDynamicBuffer& buffer);
    virtual int32_t Packet_System_Header(const WTFrameInfo* frame, CDynamicBuffer& buffer);
    virtual int32_t Packet_Video_PES(const uint8_t* data, uint32_t length, CDynamicBuffer& buffer, bool withTimestamps);
    /// Only the first PES of a frame is `timed`.
    virtual int32_t Packet_Audio_PES(const uint8_t* data, uint32_t length, CDynamicBuffer& buffer, uint32_t track,
                                     bool timed);
    virtual int32_t Generate_PES_From_Video_Frame(const WTFrameInfo* frame, CDynamicBuffer& buffer);
    virtual void Init_Parameter(const WTFrameInfo* frame);
    virtual void Calc_Video_Timestamp(const WTFrameInfo* frame);
    virtual void Calc_Audio_Timestamp(const WTFrameInfo* frame);

    // Hooks of the stream map.
    /// Writes the program descriptors; the map's room holds 64 bytes of them.
    virtual void ProgramInfo(const WTFrameInfo*, FieldWriter&) {}
    /// Writes the descriptors of the video (or audio) entry.
    virtual void EsInfo(bool, FieldWriter&) {}

    /// Cuts the frame at its start codes and writes each unit; `fourByteOnly` takes only 00 00 00 01.
    int32_t WriteUnits(const WTFrameInfo* frame, CDynamicBuffer& buffer, bool fourByteOnly, const char* noPrefix);
    int32_t WriteUnit(const uint8_t* data, uint32_t length, CDynamicBuffer& buffer, bool& timestamps);
    bool SetStreamType(const WTFrameInfo* frame);
    static int32_t Append(CDynamicBuffer& buffer, const void* data, uint32_t length);
    uint64_t SpanOfBytes(uint32_t size) const { return uint64_t(size) * 90000 / kMuxRate; }
    /// The first PTS of a stream: on the other stream's time line when its caller time lies there, else from
    /// the clock; the very first frame at its own time.
    uint64_t FirstPts(uint32_t t, bool video) const;
    /// Moves the SCR up to the frame just timed, less the time its bytes take, as far as what both streams write
    /// next allows. It never falls.
    void AdvanceScr(bool video, uint32_t length);

    std::span<const PsStreamTypeRow> m_streamTypes;
    bool m_backPlay = false;
    uint64_t m_scr = 0;
    bool m_scrSet = false;      ///< An SCR was given to a frame's pack.
    uint64_t m_latest = 0;      ///< The latest decoding time of the frames timed so far.
    uint64_t m_latestAtScr = 0; ///< What `m_latest` was at the SCR given last.
    uint64_t m_videoPts = 0, m_videoDts = 0, m_audioPts = 0;
    uint32_t m_lastVideoTime = 0, m_lastAudioTime = 0;
    uint32_t m_firstVideoTime = 0, m_firstAudioTime = 0; ///< Caller times of the first frames timed.
    uint64_t m_firstVideoPts = 0, m_firstAudioPts = 0;
    uint64_t m_latestVideoPts = 0; ///< The latest presentation time of a picture so far.
    /// The first sound's priming that its timestamp does not allow for: the sound's PTS lie that much before the
    /// times of its line.
    uint64_t m_audioPrimingTicks = 0;
    uint32_t m_frameRate = 0;
    uint8_t m_videoStreamType = 0, m_audioStreamType = 0;
    uint32_t m_width = 0, m_height = 0;
    uint32_t m_videoFrames = 0, m_audioFrames = 0;
    uint32_t m_audioDuration = 0;
    bool m_keyFrameSeen = false;
    uint64_t m_clock = 0;
    uint64_t m_previousSequence = 0;
    uint32_t m_resync = 0;
    uint8_t m_psmVersion = 0;
    uint8_t m_psmVideoStreamType = 0, m_psmAudioStreamType = 0;
    uint32_t m_audioChannel = 0;
    bool m_secondTrack = false;
    DecodeClock m_decodeClock;
};

} // namespace Korvel::Wrapton
