// The first frames of a writer whose output must wait: for the first key picture, which a file begins with, and
// for the first sound, so that the header can name the sound that it carries and time 0 can be the earlier of the
// first picture and the first sound. What waits is copied, and bounded.
#pragma once

#include "Wrapton/WraptonTypes.h"

#include "common/Bytes.h"

#include <deque>

namespace Korvel::Wrapton {

/// Milliseconds of the encoder's priming in front of a sound frame's first heard sample, that its timestamp does not
/// already allow for (see `WTFrameInfo::primingSamples`).
inline uint32_t PrimingMs(const WTFrameInfo& frame)
{
    return frame.samplesPerSec != 0 ? uint32_t(uint64_t(frame.primingSamples) * 1000 / frame.samplesPerSec) : 0;
}

/// Where the coded sound of a frame begins: its timestamp less its priming. A container without an edit plays the
/// priming, so the sound starts that much earlier for its heard sound to keep its time. The subtraction wraps, and
/// callers compare such times by their 32-bit difference.
inline uint32_t SoundStart(const WTFrameInfo& frame)
{
    return frame.timestamp - PrimingMs(frame);
}

/// For a writer whose time line begins at its first frame: the priming of a re-encoded sound that starts with the
/// pictures has no time before them to go to, so the pictures go later by it instead, all of them alike. Taken from
/// the first sound before the first picture is written; a writer whose pictures went out first keeps their times.
class PictureDelay {
public:
    void Take(const WTFrameInfo& sound) { m_ms = PrimingMs(sound); }
    /// The picture as it is to be written: `scratch`, timed later, or the picture itself. A timestamp of 0 after
    /// the first picture means none, and stays so.
    const WTFrameInfo& Apply(const WTFrameInfo& picture, WTFrameInfo& scratch)
    {
        if (m_ms == 0)
            return picture;
        const bool first = !m_delayed;
        m_delayed = true;
        if (picture.timestamp == 0 && !first)
            return picture;
        scratch = picture;
        scratch.timestamp += m_ms;
        return scratch;
    }

private:
    uint32_t m_ms = 0;
    bool m_delayed = false; ///< A picture was timed later.
};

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
    /// The timestamp that becomes time 0: the earlier of the first picture's and where the first sound begins
    /// (`SoundStart`, which may lie before the picture's 0). Sound and pictures of one recording begin within
    /// seconds of each other; farther apart, their clocks are not one, and the first picture's counts. Needs a
    /// picture held.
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
