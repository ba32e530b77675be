// Times the sound frames of a program or transport stream. A PES need carry a PTS only every 0.7 s: one without
// follows the last timed PES by the duration of the sound since, which the frames' own headers give.
#pragma once

#include <cstdint>
#include <optional>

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
    void Reset() { *this = CSoundClock(); }

private:
    static constexpr uint64_t kTicksPerMs = 90;
    static constexpr uint64_t kPtsMask = (uint64_t(1) << 33) - 1;

    std::optional<uint64_t> m_lastPts;
    double m_sinceTicks = 0;
};

} // namespace Korvel::Sievra
