// One elementary stream of a transport stream: the packets of its PID are gathered into PES payloads, and these
// into frames. A video stream's frames are cut where its parser sees a new picture; an audio stream's at every PES,
// delivered as soon as the length its header states has arrived, or else when the next one begins.
#pragma once

#include "ESParse/ESParser.h"
#include "PESParser.h"
#include "PayloadCopies.h"
#include "SoundClock.h"
#include "StreamAnalyzer.h"
#include "TsPacket.h"

#include <memory>
#include <optional>
#include <vector>

namespace Korvel::Sievra {

/// The bytes that one frame may gather: a stream whose frames never end costs no more.
constexpr uint32_t kMaxTsFrameBytes = 8u << 20;

/// The file positions of a packet of a frame; `pesStart` is 0 on the transport-stream side. Positions are 64-bit,
/// so that recordings past 4 GiB are read again from the right place.
struct QZ_POSRANGE {
    uint64_t start = UINT64_MAX;
    uint64_t pesStart = UINT64_MAX;
    uint64_t end = UINT64_MAX; ///< Of the last byte.
};

class CTsChnStream : public CFrameHelper {
public:
    CTsChnStream(uint32_t program, uint32_t pid, uint32_t streamIndex);
    ~CTsChnStream() override;

    /// Once after construction. With `copies`, each delivered frame's bytes go there and stay valid until it
    /// recycles them; without, only during the call.
    void CreateESParser(uint32_t frameType, uint32_t encodeType, IFrameCallBack* sink,
                        CPayloadCopies* copies = nullptr);
    /// A later table lists the PID again.
    void Update(uint32_t frameType, uint32_t encodeType);

    /// A 188-byte packet of the stream; `position` is reported with the frame that starts in it.
    int32_t InputData(uint16_t pid, const uint8_t* packet, uint32_t length, const QZ_TIME* time, uint64_t position);
    /// InputData() of a packet that only carries on the PES in assembly, its payload appended in one step; false,
    /// with nothing done, for any other packet, which goes to InputData() as it stands.
    bool TakeContinuation(TsPacketHeader header, const uint8_t* packet, const QZ_TIME& time)
    {
        constexpr uint32_t kHeaderSize = 4;
        if (header.UnitStart() || header.AdaptationControl() != kTsPayloadOnly || !m_pesStarted)
            return false;
        m_time = time;
        Append(packet + kHeaderSize, kTsPacketSize - kHeaderSize);
        if (m_soundLeft == 0) [[unlikely]]
            DeliverWholeSound(false);
        return true;
    }
    /// The same for file indexing: the packets' ranges are kept for the frame, and frames carry position 0.
    int32_t InputFileData(uint16_t pid, const uint8_t* packet, uint32_t length, const QZ_TIME* time, uint64_t start,
                          uint64_t end);
    /// The picture kind of the buffered frame once the next PES begins, for the key-frame scan.
    int32_t ProbeFrameType(uint16_t pid, const uint8_t* packet, uint32_t length, uint32_t* subType);
    int32_t Flush();
    void Reset();
    /// A packet of the frame being gathered was lost.
    void MarkDamaged() { m_damaged = true; }

    static void GetPayload(const uint8_t* packet, const uint8_t** payload, uint32_t* length);
    const std::vector<QZ_POSRANGE>& GetPosRanges() const { return m_ranges; }
    void ClearPosRanges() { m_ranges.clear(); }

    /// The PTS of the PES that began the frame being delivered, when it states one.
    std::optional<uint64_t> DeliveredPts() const
    {
        return m_currentTimed ? std::optional(m_current.pts) : std::nullopt;
    }
    /// The clock that stamped the sound frame being delivered.
    const CSoundClock& SoundClock() const { return m_soundClock; }
    uint32_t FrameType() const { return m_frameType; }
    uint32_t EncodeType() const { return m_encodeType; }
    uint32_t Pid() const { return m_pid; }

private:
    int32_t Input(const uint8_t* packet, uint32_t length, const QZ_TIME* time, uint64_t position, bool file,
                  uint64_t start, uint64_t end);
    void AddPosRange(uint64_t start, uint64_t end);
    bool Append(const uint8_t* data, uint32_t length)
    {
        if (length > m_soundLeft) [[unlikely]]
            length = PastStatedLength();
        m_soundLeft -= length;
        return m_buffer.Append(data, length, kMaxTsFrameBytes) || DropOverlong();
    }
    /// The bytes that still fit in a sound PES whose stated length the bytes at hand pass; the rest, which belongs
    /// to no PES, is dropped.
    uint32_t PastStatedLength();
    /// A frame that never ends: what it gathered is dropped rather than grown without bound. False.
    bool DropOverlong();
    bool IsNewFrame(const uint8_t* data, uint32_t length);
    /// A sound PES has reached its stated length: its frame goes out now rather than when the next PES begins,
    /// which a sender that gathers much sound into a PES sends long after.
    void DeliverWholeSound(bool file);
    void UpdatePtsRate();
    void OutputFrame(int32_t rate, uint32_t timestamp, FrameInfo* frame, bool file);
    void FillAudio(FrameInfo* frame);
    /// The stamp of the sound frame at hand, whose parameters are filled.
    uint32_t SoundStamp(const FrameInfo& frame);
    /// The stamp of the picture at hand, whose rate is known.
    uint32_t PictureStamp(const FrameInfo& frame);
    void Emit(FrameInfo* frame, uint64_t position);

    uint32_t m_pid;
    uint32_t m_streamIndex;
    uint32_t m_program;
    int32_t m_ptsRate = 0;
    uint32_t m_frameType = 0;
    uint32_t m_encodeType = 0;
    bool m_pesStarted = false;
    pesInfo m_current{};
    pesInfo m_newest{};
    bool m_currentTimed = false; ///< The PES of m_current states a PTS.
    bool m_newestTimed = false;
    CSoundClock m_soundClock;
    std::optional<uint32_t> m_lastPictureMs;
    CFrameBytes m_buffer;
    std::unique_ptr<CESParser> m_parser;
    IFrameCallBack* m_sink = nullptr;
    CPayloadCopies* m_copies = nullptr;
    bool m_newFrame = false;
    bool m_keySeen = false;
    bool m_firstPicture = false;
    bool m_frameInfoKnown = false;
    bool m_damaged = false;
    static constexpr uint32_t kUnboundedPes = UINT32_MAX;
    /// The payload bytes that the sound PES in assembly still holds by its stated length; unbounded for pictures
    /// and for a PES of length 0.
    uint32_t m_soundLeft = kUnboundedPes;
    bool m_pastLengthLogged = false;
    FrameInfo m_audioFrame{};
    FrameInfo m_videoFrame{};
    QZ_TIME m_time{}; ///< The program's date-time as the last packet gave it.
    uint64_t m_videoPosition = 0;
    uint64_t m_audioPosition = 0;
    /// The audio parameters of the last PES that held a frame's beginning.
    CAudioHeaders m_audioHeaders;
    std::vector<QZ_POSRANGE> m_ranges;
};

} // namespace Korvel::Sievra
