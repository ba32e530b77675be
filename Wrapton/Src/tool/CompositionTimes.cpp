#include "CompositionTimes.h"

#include "common/FrameCodes.h"

#include <algorithm>

namespace Korvel::Wrapton {
namespace {

constexpr int64_t kLongestComposition = 30000;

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
        // lead, and the floor of the leads, stay as they were.
        const int32_t step = TimeStep(m_previousStamp, timestamp);
        const bool jumps = m_jump.Jumps(timestamp, step, bidirectional);
        if (!jumps && step != 0)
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
