// The first frames of a writer whose output must wait: for the first key picture, which a file begins with, and
// for the first sound, so that the header can name the sound that it carries and time 0 can be the earlier of the
// first picture and the first sound. What waits is copied, and bounded.
#pragma once

#include "Wrapton/WraptonTypes.h"

#include "common/Bytes.h"

#include <deque>

namespace Korvel::Wrapton {

class StartHold {
public:
    struct Held {
        WTFrameInfo frame; ///< Its data points into `payload`.
        Bytes payload;
    };

    /// Keeps a copy of the frame. Of the sound before the first picture, the newest frames are kept; sound after it
    /// is kept whole, bounded by `MayWait`.
    void Hold(const WTFrameInfo& frame);
    bool HasPictures() const { return m_pictures != 0; }
    bool HasSound() const { return m_sounds != 0; }
    size_t Pictures() const { return m_pictures; }
    /// Whether the pictures held may wait longer for the first sound: fewer than a few seconds of them at `rate`
    /// pictures a second, in a few MiB.
    bool MayWait(uint32_t rate) const;
    /// The first frame held of a frame type (1 video, 2 audio); null when none is.
    const WTFrameInfo* First(uint32_t frameType) const;
    /// The timestamp that becomes time 0: the earlier of the first picture's and the first sound's. Sound and
    /// pictures of one recording begin within seconds of each other; farther apart, their clocks are not one, and
    /// the first picture's counts. Needs a picture held.
    uint32_t Origin() const;
    const std::deque<Held>& Frames() const { return m_frames; }
    /// The frames held, in the order they came; the hold is empty afterwards.
    std::deque<Held> Take();

private:
    std::deque<Held> m_frames;
    size_t m_pictures = 0;
    size_t m_sounds = 0;
    size_t m_bytes = 0;
};

} // namespace Korvel::Wrapton
