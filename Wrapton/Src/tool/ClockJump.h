// Steps between the millisecond timestamps of a source, and the steps that its clock took rather than its frames.
#pragma once

#include <cstdint>

namespace Korvel::Wrapton {

/// A step between timestamps outside this range is a gap, or a clock that was set anew: it is closed up.
constexpr int32_t kLongestStepMs = 3000;

/// The step in milliseconds from `from` to `to`: over 16 bits between times that both fit in them, as a 16-bit
/// clock (KAV's) wraps there, else over the 32 bits of the clock, so that a step of any length either way is what it
/// is.
constexpr int32_t TimeStep(uint32_t from, uint32_t to)
{
    return from <= UINT16_MAX && to <= UINT16_MAX ? int16_t(uint16_t(to - from)) : int32_t(to - from);
}

/// Tells a step between two timestamps that a source's clock took (a gap, or a clock set anew, back or forth)
/// from one within a clock: longer than a few seconds either way, or, for a sample other than a B picture, back before
/// a time that everything since came after, where reordered pictures never go.
class ClockJump {
public:
    /// Whether `timestamp`, `step` after the one before it, starts a new time line. The first sample comes with a
    /// step of 0.
    bool Jumps(uint32_t timestamp, int32_t step, bool bidirectional);

private:
    bool m_haveLatest = false;
    bool m_haveFloor = false;
    uint32_t m_latest = 0; ///< The highest timestamp on the time line.
    uint32_t m_floor = 0;  ///< The highest before the one that m_latest came with.
};

} // namespace Korvel::Wrapton
