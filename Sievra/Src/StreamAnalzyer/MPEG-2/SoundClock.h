// Times the sound frames of a program or transport stream. A PES need carry a PTS only every 0.7 s: one without
// follows the last timed PES by the duration of the sound since, which the frames' own headers give.
#pragma once

#include "FrameInfo.h"
#include "PayloadCopies.h"
#include "SoundFrameRun.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace Korvel::Sievra {

class CSoundClock {
public:
    /// The millisecond stamp of the sound frame `frame`, the payload of the stream's next PES: its PES's PTS
    /// (90 kHz) when it has one, else the last PTS plus the sound since; 0 while no PES has been timed.
    uint32_t Stamp(std::optional<uint64_t> pts, const FrameInfo& frame)
    {
        m_lastSoundMs = m_run.Take(frame);
        const double ticks = m_lastSoundMs * kTicksPerMs;
        if (pts) {
            m_lastPts = *pts;
            m_sinceTicks = ticks;
            return uint32_t(*pts / kTicksPerMs);
        }
        if (!m_lastPts)
            return 0;
        // The PTS field is 33 bits wide: the time runs on past its wrap as the stamps that carry it would.
        const uint64_t at = (*m_lastPts + uint64_t(m_sinceTicks)) & kPtsMask;
        m_sinceTicks += ticks;
        return uint32_t(at / kTicksPerMs);
    }
    /// A PES has been timed since the start or the last Reset().
    bool Timed() const { return m_lastPts.has_value(); }
    /// The sound of the frames that begin in the PES stamped last, in ms.
    double LastSoundMs() const { return m_lastSoundMs; }
    void Reset() { *this = CSoundClock(); }

private:
    static constexpr uint64_t kTicksPerMs = 90;
    static constexpr uint64_t kPtsMask = (uint64_t(1) << 33) - 1;

    std::optional<uint64_t> m_lastPts;
    double m_sinceTicks = 0;
    CSoundFrameRun m_run;
    double m_lastSoundMs = 0;
};

/// The sound frames of a stream that come before its first timed PES. They lie before it by the sound between
/// them, so they are held, their bytes copied, until it comes and then timed back from it; the frames of the other
/// streams that come meanwhile are held with them, so that all go out in the order they came.
///
/// Where the time line begins at 0 (or just past the PTS wrap), the lead's true time lies below 0. Nothing of the
/// line has gone out yet when the lead is the first thing it holds, so the whole line is then moved later by that
/// deficit: the lead begins at 0 and every frame keeps its distance from every other (writers rebase the times
/// anyway). The offset stays for the rest of the input, a seek included, so that the line never moves back; a lead
/// met once frames have gone out is floored at 0 instead.
///
/// The hold is bounded: past it, or at the end of the input, the frames go out as they are, the lead stamped 0,
/// and so does the rest of the untimed lead.
class CSoundLead {
public:
    /// The input-wide bounds of the hold.
    static constexpr size_t kMaxFrames = 64;
    static constexpr double kMaxSoundMs = 1000;
    static constexpr uint64_t kMaxSoundBytes = 1 << 20;
    static constexpr uint64_t kMaxBytes = 8 << 20;

    /// Hands the sound frame `frame` of stream `stream`, just stamped by that stream's `clock` from its PES's `pts`,
    /// to `deliver`(frame, position): at once, after the frames held before it when it times the lead, or later
    /// when held. The bytes of held frames go to `copies`, when given, as they come out.
    template <typename Deliver>
    void TakeSound(FrameInfo& frame, uint32_t stream, std::optional<uint64_t> pts, const CSoundClock& clock,
                   CPayloadCopies* copies, uint64_t position, Deliver deliver)
    {
        if (pts && Holding() && stream == m_leadStream) {
            Release(*pts, copies, deliver);
            Send(frame, position, deliver);
            return;
        }
        if (!pts && !clock.Timed() && !m_overflowed && (!Holding() || stream == m_leadStream)) {
            m_leadStream = stream;
            if (Hold(frame, clock.LastSoundMs(), position))
                return;
            // Past the bound: what is held goes out as it is, and so will the rest of the lead.
            m_overflowed = true;
            Release(std::nullopt, copies, deliver);
            Send(frame, position, deliver);
            return;
        }
        TakeOther(frame, copies, position, deliver);
    }
    /// Any other frame: held while a lead is, else delivered at once.
    template <typename Deliver>
    void TakeOther(FrameInfo& frame, CPayloadCopies* copies, uint64_t position, Deliver deliver)
    {
        if (Holding()) {
            if (Hold(frame, std::nullopt, position))
                return;
            // Past the bound: what is held goes out as it is, and so will the rest of the lead.
            m_overflowed = true;
            Release(std::nullopt, copies, deliver);
        }
        Send(frame, position, deliver);
    }
    /// The input ended: the frames held go out as they are.
    template <typename Deliver>
    void End(CPayloadCopies* copies, Deliver deliver)
    {
        Release(std::nullopt, copies, deliver);
    }
    /// The input moved: what is held no longer joins what comes next. The line's offset stays.
    void Reset()
    {
        Drop();
        m_overflowed = false;
    }
    bool Holding() const { return !m_held.empty(); }

private:
    static constexpr uint64_t kTicksPerMs = 90;
    /// Millisecond stamps are the 33-bit PTS over 90: they wrap where it does.
    static constexpr uint64_t kWrapMs = ((uint64_t(1) << 33) + kTicksPerMs - 1) / kTicksPerMs;

    struct Held {
        FrameInfo frame;
        CFrameBytes body;
        CFrameBytes whole; ///< The whole frame, when it is more than the payload.
        bool wholeIsBody;
        bool lead;
        double durationMs;
        uint64_t position;
    };

    /// Holds `frame`, with `leadMs` the sound it brings when it is of the lead.
    bool Hold(const FrameInfo& frame, std::optional<double> leadMs, uint64_t position)
    {
        const bool lead = leadMs.has_value();
        const double durationMs = leadMs.value_or(0);
        const bool wholeIsBody = frame.frameData == frame.body;
        const uint32_t wholeLength = frame.frameData && !wholeIsBody ? frame.frameDataLength : 0;
        const uint64_t bytes = uint64_t(frame.bodyLength) + wholeLength;
        if (m_held.size() >= kMaxFrames || m_soundMs + durationMs > kMaxSoundMs || m_bytes + bytes > kMaxBytes ||
            (lead && m_soundBytes + frame.bodyLength > kMaxSoundBytes))
            return false;
        Held held{frame, CFrameBytes(), CFrameBytes(), wholeIsBody, lead, durationMs, position};
        if (!held.body.Append(frame.body, frame.bodyLength, UINT32_MAX) ||
            !held.whole.Append(frame.frameData, wholeLength, UINT32_MAX))
            return false;
        m_soundMs += durationMs;
        m_soundBytes += lead ? frame.bodyLength : 0;
        m_bytes += bytes;
        m_held.push_back(std::move(held));
        return true;
    }
    /// Times the lead back from its stream's first PTS `firstPts`, when given, moving the line when it would begin
    /// below 0, and delivers what is held in order.
    template <typename Deliver>
    void Release(std::optional<uint64_t> firstPts, CPayloadCopies* copies, Deliver deliver)
    {
        const uint64_t leadTicks = uint64_t(std::llround(m_soundMs * kTicksPerMs));
        if (firstPts && leadTicks > *firstPts && !m_started)
            m_offsetMs = uint32_t((leadTicks - *firstPts + kTicksPerMs - 1) / kTicksPerMs);
        double beforeMs = m_soundMs; // the sound from the frame at hand to the first timed one
        for (Held& held : m_held) {
            FrameInfo& frame = held.frame;
            bool stamped = false;
            if (held.lead) {
                if (firstPts) {
                    // Below 0 only where the line could not move.
                    const uint64_t at = *firstPts + uint64_t(m_offsetMs) * kTicksPerMs;
                    const uint64_t ticks = uint64_t(std::llround(beforeMs * kTicksPerMs));
                    frame.timestamp = ticks < at ? uint32_t((at - ticks) / kTicksPerMs % kWrapMs) : 0;
                    stamped = true;
                }
                beforeMs -= held.durationMs;
            }
            frame.body = copies ? copies->Adopt(held.body) : held.body.Data();
            if (held.wholeIsBody)
                frame.frameData = frame.body;
            else if (frame.frameData)
                frame.frameData = copies ? copies->Adopt(held.whole) : held.whole.Data();
            Send(frame, held.position, deliver, stamped);
        }
        Drop();
    }
    void Drop()
    {
        m_held.clear();
        m_soundMs = 0;
        m_soundBytes = 0;
        m_bytes = 0;
    }
    /// Delivers `frame`, moved by the line's offset unless `stamped` says its stamp has it already.
    template <typename Deliver>
    void Send(FrameInfo& frame, uint64_t position, Deliver deliver, bool stamped = false)
    {
        m_started = true;
        if (m_offsetMs != 0 && !stamped)
            frame.timestamp = uint32_t((uint64_t(frame.timestamp) + m_offsetMs) % kWrapMs);
        deliver(frame, position);
    }

    std::vector<Held> m_held;
    uint32_t m_leadStream = 0;
    double m_soundMs = 0;
    uint64_t m_soundBytes = 0;
    uint64_t m_bytes = 0;
    bool m_overflowed = false;
    /// A frame of the line has gone out: the line can no longer move.
    bool m_started = false;
    uint32_t m_offsetMs = 0;
};

} // namespace Korvel::Sievra
