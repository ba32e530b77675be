// The steps by which the program-stream analyzers, the stream analyzer and the file analyzer alike, make frames of
// PES packets: the time stamp and codec of a video PES before its payload goes to the channel, the audio frame of
// one PES, and the dating, numbering and rate of a video frame that the channel hands over. The file analyzer's
// stream map reads by the file rules (CPsStreamMap::fileRules), and so do these steps where the two differ.
#pragma once

#include "PsChnStream.h"
#include "PsStreamMap.h"
#include "SoundClock.h"
#include "Tools/CalculateTime.h"
#include "common/ByteReader.h"
#include "common/Scan.h"

namespace Korvel::Sievra {

/// Walks the start codes of one pack after its header: `unit`(code, offset in the pack) takes each and returns
/// how many bytes on from it the walk goes on, at least 1.
template <typename Unit>
void WalkPackUnits(const uint8_t* pack, uint32_t length, Unit unit)
{
    const ByteView bytes(pack, length);
    ByteReader header(bytes);
    header.Skip(13); // the start code, the clock reference and the mux rate
    const uint32_t stuffing = header.U8() & 7u;
    if (!header.Ok())
        return;
    // Most units end where the pack does: the search is not set up for fewer bytes than a start code.
    for (size_t at = header.Position() + stuffing; at + 4 <= bytes.size();) {
        at = FindSyncCode(bytes, kAnyStartCode, at);
        if (at == kNotFound)
            break;
        ByteReader in(bytes.subspan(at));
        const uint32_t code = in.U32BE();
        at += unit(code, uint32_t(at));
    }
}

class CPsFrameBuilder {
public:
    /// `privateKeyFlag` is the sub type of private-codec frames before any map or PES has set it.
    CPsFrameBuilder(CPsStreamMap& map, CPsChnStream& channel, CCalculateTime& rates, uint32_t privateKeyFlag)
        : m_map(map), m_channel(channel), m_rates(rates), m_privateKeyFlag(privateKeyFlag)
    {
    }

    /// Takes the time stamp and priority of a video PES that has a payload, and tells the channel the codec. True
    /// when the payload is to go to the channel; `pts` receives the packet's stamp, -1 without one.
    bool TakeVideoPes(const uint8_t* pes, uint32_t rest, const PESPayloadInfo& payload, int64_t* pts);
    /// A stream map was read: private-codec frames are key frames until a PES says otherwise.
    void MapRead() { m_privateKeyFlag = 0; }
    /// The track count and index that the audio frames of stream `code` carry.
    void CountAudioTrack(uint32_t code);
    /// Fills the zeroed frame with the audio frame of one PES, all but its whole frame.
    void BuildAudioFrame(FrameInfo* frame, const uint8_t* pes, uint32_t rest, const PESPayloadInfo& payload);
    /// Hands the audio frame just built to `deliver`(frame), now or, when it or a frame before it waits for its
    /// stream's first timed PES, once that comes and has timed it (CSoundLead).
    template <typename Deliver>
    void DeliverAudioFrame(FrameInfo& frame, CPayloadCopies* copies, Deliver deliver)
    {
        DeliverAudioFrame(frame, copies, 0, [&](FrameInfo& out, uint64_t) { deliver(out); });
    }
    /// The same, `key` handed back with the frame to `deliver`(frame, key): what the caller keeps of the frame
    /// besides the record finds it again by that key.
    template <typename Deliver>
    void DeliverAudioFrame(FrameInfo& frame, CPayloadCopies* copies, uint64_t key, Deliver deliver)
    {
        m_soundLead.TakeSound(frame, frame.currentChannel, m_audioPts, m_soundClock, copies, key, deliver);
    }
    /// The same for a dated video frame, which waits while sound before it does.
    template <typename Deliver>
    void DeliverVideoFrame(FrameInfo& frame, CPayloadCopies* copies, Deliver deliver)
    {
        DeliverVideoFrame(frame, copies, 0, [&](FrameInfo& out, uint64_t) { deliver(out); });
    }
    template <typename Deliver>
    void DeliverVideoFrame(FrameInfo& frame, CPayloadCopies* copies, uint64_t key, Deliver deliver)
    {
        m_soundLead.TakeOther(frame, copies, key, deliver);
    }
    /// The input ended: frames still waiting for a timed PES go out as they are, to `deliver`(frame, key).
    template <typename Deliver>
    void EndOfSound(CPayloadCopies* copies, Deliver deliver)
    {
        m_soundLead.End(copies, deliver);
    }
    /// Dates, numbers and rates a video frame from the channel; `pts` is that of the packet it began in, -1 when
    /// it began after another frame in the same packet.
    void DateVideoFrame(FrameInfo* frame, int64_t pts, bool damaged);
    /// The frame has been delivered: a key frame is what later frames take their parameters from.
    void VideoFrameDone(const FrameInfo& frame);
    void EndOfInput() { m_previousPts = m_currentPts; }
    /// The input moved: a sound PES without a PTS waits for a timed one again before it is counted on from it; the
    /// sound held before the first timed one is dropped with the rest of what was unfinished.
    void Repositioned()
    {
        m_soundClock.Reset();
        m_soundLead.Reset();
    }
    void SetFrameSeq(uint32_t next) { m_videoSeq = next; }

private:
    CPsStreamMap& m_map;
    CPsChnStream& m_channel;
    CCalculateTime& m_rates;
    uint32_t m_privateKeyFlag;
    uint64_t m_previousPts = 0;
    uint64_t m_currentPts = 0;
    CPsDateCarry m_carry;
    CSoundClock m_soundClock;
    CSoundLead m_soundLead;
    std::optional<uint64_t> m_audioPts; ///< That of the last audio frame's PES.
    QZ_TIME m_baseTime{};
    FrameInfo m_lastKey{};
    uint32_t m_videoSeq = 1;
    uint32_t m_audioSeq = 1;
    uint8_t m_trackCount = 0;
    uint8_t m_trackIndex = 0;
};

} // namespace Korvel::Sievra
