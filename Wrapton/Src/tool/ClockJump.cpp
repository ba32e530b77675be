#include "ClockJump.h"

namespace Korvel::Wrapton {

bool ClockJump::Jumps(uint32_t timestamp, int32_t step, bool bidirectional)
{
    // A new highest time leaves the one before it as the floor.
    if (!m_haveLatest || TimeStep(m_latest, timestamp) > 0) {
        m_floor = m_latest;
        m_haveFloor = m_haveLatest;
        m_latest = timestamp;
        m_haveLatest = true;
    }
    // A B picture is shown before pictures decoded ahead of it; any other sample that steps back still comes after
    // everything decoded before the highest time, as an unmarked B picture does.
    const bool belowFloor = step < 0 && !bidirectional && m_haveFloor && TimeStep(m_floor, timestamp) < 0;
    const bool jumps = step > kLongestStepMs || step < -kLongestStepMs || belowFloor;
    if (jumps) {
        m_latest = timestamp;
        m_haveFloor = false;
    }
    return jumps;
}

} // namespace Korvel::Wrapton
