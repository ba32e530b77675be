// Times the sound frames of a program or transport stream. A PES need carry a PTS only every 0.7 s: one without
// follows the last timed PES by the duration of the sound since, which the frames' own headers give.
#pragma once

#include "FrameInfo.h"
#include "PayloadCopies.h"
#include "Tools/CalculateTime.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace Korvel::Sievra {

class CSoundClock {
public:
    /// The millisecond stamp of a sound frame that lasts `durationMs`: its PES's PTS (90 kHz) when it has one, else
    /// the last PTS plus the sound since; 0 while no PES has been timed.
    uint32_t Stamp(std::optional<uint64_t> pts, double durationMs)
    {
        const double ticks = durationMs * kTicksPerMs;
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
    void Reset() { *this = CSoundClock(); }

private:
    static constexpr uint64_t kTicksPerMs = 90;
    static constexpr uint64_t kPtsMask = (uint64_t(1) << 33) - 1;

    std::optional<uint64_t> m_lastPts;
    double m_sinceTicks = 0;
};

/// The sound frames of a stream that come before its first timed PES. They lie before it by the sound between
/// them, so they are held, their payloads copied, until it comes and then timed back from it (no earlier than 0).
/// The hold is bounded: past it, or at the end of the input, the frames go out as they are, stamped 0, and so does
/// the rest of the untimed lead. A held frame comes out with its payload alone, without a whole frame.
class CSoundLead {
public:
    /// Hands `frame`, just stamped by `clock` from its PES's `pts`, to `deliver`(frame): at once, after the frames
    /// held before it when it is timed, or later when it is untimed and the hold has room. The payloads of held
    /// frames go to `copies`, when given, as they come out.
    template <typename Deliver>
    void Take(FrameInfo& frame, std::optional<uint64_t> pts, const CSoundClock& clock, CPayloadCopies* copies,
              Deliver deliver)
    {
        if (pts) {
            Release(*pts, copies, deliver);
        } else if (!clock.Timed() && !m_overflowed) {
            if (Hold(frame))
                return;
            // Past the bound: what is held goes out as it is, and so will the rest of the lead.
            m_overflowed = true;
            Release(std::nullopt, copies, deliver);
        }
        deliver(frame);
    }
    /// The input ended: the frames held go out as they are.
    template <typename Deliver>
    void End(CPayloadCopies* copies, Deliver deliver)
    {
        Release(std::nullopt, copies, deliver);
    }
    void Reset()
    {
        m_held.clear();
        m_heldMs = 0;
        m_heldBytes = 0;
        m_overflowed = false;
    }

private:
    static constexpr size_t kMaxFrames = 64;
    static constexpr double kMaxMs = 1000;
    static constexpr uint64_t kMaxBytes = 1 << 20;
    static constexpr uint64_t kTicksPerMs = 90;

    struct Held {
        FrameInfo frame;
        CFrameBytes body;
        double durationMs;
    };

    bool Hold(const FrameInfo& frame)
    {
        const double durationMs = CCalculateTime::GetAudioFrameDuration(&frame);
        if (m_held.size() >= kMaxFrames || m_heldMs + durationMs > kMaxMs || m_heldBytes + frame.bodyLength > kMaxBytes)
            return false;
        Held held{frame, CFrameBytes(), durationMs};
        if (!held.body.Append(frame.body, frame.bodyLength, UINT32_MAX))
            return false;
        m_heldMs += durationMs;
        m_heldBytes += frame.bodyLength;
        m_held.push_back(std::move(held));
        return true;
    }
    /// Times the frames held back from `firstPts`, when given, and delivers them in order.
    template <typename Deliver>
    void Release(std::optional<uint64_t> firstPts, CPayloadCopies* copies, Deliver deliver)
    {
        double beforeMs = m_heldMs; // the sound from the frame at hand to the first timed one
        for (Held& held : m_held) {
            FrameInfo& frame = held.frame;
            if (firstPts) {
                const uint64_t ticks = uint64_t(std::llround(beforeMs * kTicksPerMs));
                frame.timestamp = ticks < *firstPts ? uint32_t((*firstPts - ticks) / kTicksPerMs) : 0;
            }
            beforeMs -= held.durationMs;
            frame.body = copies ? copies->Adopt(held.body) : held.body.Data();
            frame.frameData = nullptr;
            frame.frameDataLength = 0;
            deliver(frame);
        }
        m_held.clear();
        m_heldMs = 0;
        m_heldBytes = 0;
    }

    std::vector<Held> m_held;
    double m_heldMs = 0;
    uint64_t m_heldBytes = 0;
    bool m_overflowed = false;
};

} // namespace Korvel::Sievra
