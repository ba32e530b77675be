// Composition times for writers that time pictures by their count: the count gives decoding times, and a picture's
// composition time says how much later it is shown.
#pragma once

#include "ClockJump.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Korvel::Wrapton {

/// Until a B picture arrives stamped before the picture ahead of it in decoding order, every composition time is 0:
/// nothing shows that the stamps are presentation times. From then on a picture is shown its lead (presentation
/// time less decoding time) over the least lead among the last `kWindow` pictures, so that none is shown before it
/// is decoded and a clock that drifts from the frame rate moves the floor with it. The first `kWindow` pictures are
/// written before their floor is known; a writer that can go back asks for theirs again.
class CompositionTimes {
public:
    static constexpr size_t kWindow = 32;

    /// Takes the next picture in decoding order and gives its composition time in milliseconds. `frameStep` closes
    /// up a gap in the stamps, or a step that the source's clock took (see ClockJump).
    uint32_t Add(uint32_t timestamp, uint32_t subType, uint64_t decodeTime, uint32_t frameStep);
    /// Whether the last `Add` changed what the first pictures should hold.
    bool FirstChanged() const { return m_firstChanged; }
    /// The composition time of picture `index` (from 0) as it stands now; `index` below `kWindow` and the count.
    uint32_t Of(size_t index) const;
    uint64_t Count() const { return m_count; }

private:
    uint32_t FromLead(int64_t lead) const;

    bool m_reordered = false;
    bool m_firstChanged = false;
    uint64_t m_count = 0;
    uint32_t m_previousStamp = 0;
    ClockJump m_jump;
    int64_t m_presentation = 0; ///< Of the last picture, in ms from the first.
    int64_t m_latestPresentation = 0;
    int64_t m_floor = 0;
    std::array<int64_t, kWindow> m_leads = {};      ///< Of the last pictures, by picture number.
    std::array<int64_t, kWindow> m_firstLeads = {}; ///< Of the first pictures.
};

} // namespace Korvel::Wrapton
