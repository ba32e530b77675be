/*
 * Queues copies of the first frames in the order they come, with running counts of pictures,
 * sounds and bytes, so that limits are tested without walking the queue. Hold and Take keep the
 * counts in step with the queue.
 */
#include "StartHold.h"

#include "common/FrameCodes.h"

#include <algorithm>

namespace Korvel::Wrapton {
namespace {

/// Sound before the first picture (AAC at 44.1 kHz: 6 s), and pictures waiting for the first sound.
constexpr size_t kHeldSoundFrames = 256;
constexpr size_t kHeldPictureSeconds = 3;
constexpr size_t kHeldBytes = 16 << 20;
constexpr uint32_t kLongestLeadMs = 10000;

} // namespace

void StartHold::Hold(const WTFrameInfo& frame)
{
    // Without a picture, everything held counts as sound, so the front frame is the oldest sound.
    if (frame.frameType == kFrameAudio && m_pictures == 0 && m_sounds == kHeldSoundFrames) {
        m_bytes -= m_frames.front().payload.size();
        m_frames.pop_front();
        --m_sounds;
    }
    Held& held = m_frames.emplace_back(Held{frame, Bytes(frame.data, frame.data + frame.length)});
    // The copied frame still points at the caller's buffer until this line.
    held.frame.data = held.payload.data();
    m_bytes += held.payload.size();
    ++(frame.frameType == kFrameVideo ? m_pictures : m_sounds);
}

bool StartHold::MayWait(uint32_t rate) const
{
    // At 25 pictures a second this allows 75; a rate of 0 counts as 1.
    return m_bytes < kHeldBytes && m_pictures < kHeldPictureSeconds * std::max(rate, 1u) &&
           m_sounds < 2 * kHeldSoundFrames;
}

const WTFrameInfo* StartHold::First(uint32_t frameType) const
{
    const auto first = std::find_if(m_frames.begin(), m_frames.end(),
                                    [frameType](const Held& held) { return held.frame.frameType == frameType; });
    return first == m_frames.end() ? nullptr : &first->frame;
}

uint32_t StartHold::Origin() const
{
    const uint32_t picture = First(kFrameVideo)->timestamp;
    const WTFrameInfo* sound = First(kFrameAudio);
    if (!sound)
        return picture;
    // Signed, since priming may put the sound before 0. Picture 1000 and sound 990 with 20 ms
    // priming give a lead of 30 and the origin 970.
    const int64_t lead = int64_t(picture) - (int64_t(sound->timestamp) - int64_t(PrimingMs(*sound)));
    return lead > 0 && lead <= int64_t(kLongestLeadMs) ? SoundStart(*sound) : picture;
}

std::deque<StartHold::Held> StartHold::Take()
{
    std::deque<Held> frames = std::move(m_frames);
    m_frames.clear();
    m_pictures = m_sounds = m_bytes = 0;
    return frames;
}

} // namespace Korvel::Wrapton
