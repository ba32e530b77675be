#include "CompositionTimes.h"

#include "common/FrameCodes.h"

#include <algorithm>

namespace Korvel::Wrapton {
namespace {

constexpr int64_t kLongestComposition = 30000;
/// The most pictures that a decoder holds back to show later (H.264 and H.265 alike): a reordered picture is shown
/// at most this many pictures, and its own, after the latest one shown before it.
constexpr int64_t kDeepestReorder = 16;
/// How far in pictures of the stated rate a reordered picture may go past the latest one shown: one more for a rate
/// rounded to whole milliseconds a picture, or a clock a little faster than the rate.
constexpr int64_t kFurthestReorder = kDeepestReorder + 2;

} // namespace

uint32_t CompositionTimes::FromLead(int64_t lead) const
{
    return uint32_t(std::clamp<int64_t>(lead - m_floor, 0, kLongestComposition));
}

uint32_t CompositionTimes::Add(uint32_t timestamp, uint32_t subType, uint64_t decodeTime, uint32_t frameStep)
{
    const bool bidirectional = subType == kSubBidirectional;
    bool reorderedNow = false;
    if (m_count == 0) {
        m_presentation = 0;
        m_latestPresentation = 0;
        m_jump.Jumps(timestamp, 0, bidirectional);
    } else {
        // Across a gap or a clock set anew the picture follows the latest shown by a picture's step, so that its
        // lead, and the floor of the leads, stay as they were. A step forward within the clock is a gap in the
        // pictures where it goes further past the latest one shown than any reordering could.
        const int32_t step = TimeStep(m_previousStamp, timestamp);
        const bool jumps = m_jump.Jumps(timestamp, step, bidirectional);
        const bool gap = m_presentation + step - m_latestPresentation > kFurthestReorder * int64_t(frameStep);
        if (!jumps && !gap && step != 0)
            m_presentation += step;
        else
            m_presentation = m_latestPresentation + frameStep;
        m_latestPresentation = std::max(m_latestPresentation, m_presentation);
        reorderedNow = !m_reordered && bidirectional && !jumps && step < 0;
        m_reordered |= reorderedNow;
    }
    m_previousStamp = timestamp;

    const int64_t lead = m_presentation - int64_t(decodeTime);
    m_leads[m_count % kWindow] = lead;
    if (m_count < kWindow)
        m_firstLeads[m_count] = lead;
    const size_t known = size_t(std::min<uint64_t>(m_count + 1, kWindow));
    const int64_t floor = *std::min_element(m_leads.begin(), m_leads.begin() + ptrdiff_t(known));
    m_firstChanged = m_reordered && m_count < kWindow && (floor != m_floor || reorderedNow);
    m_floor = floor;
    ++m_count;
    return m_reordered ? FromLead(lead) : 0;
}

uint32_t CompositionTimes::Of(size_t index) const
{
    return m_reordered && index < kWindow && index < m_count ? FromLead(m_firstLeads[index]) : 0;
}

} // namespace Korvel::Wrapton
