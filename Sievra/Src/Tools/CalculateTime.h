// Frame rates estimated from timestamps, and the durations of audio frames, for analyzers whose streams state
// neither.
#pragma once

#include "FrameInfo.h"
#include "common/Bytes.h"

#include <vector>

namespace Korvel::Sievra {

class CCalculateTime {
public:
    /// The rate estimate after this video frame: stamps are gathered from one reference frame to the next, put in
    /// display order and turned into intervals. 0 before the first estimate.
    float CalcFrameRate(FrameInfo* frame);
    /// Milliseconds of audio in the frame's payload; 0 for a codec outside the table or a sample rate of 0.
    static double GetAudioFrameDuration(const FrameInfo* frame);
    /// Brings a rate and its denominator below 65536 by dividing both by 10; false, and both unchanged, when one
    /// would drop below 10 first.
    bool DealRate(uint32_t* rate, uint32_t* denominator);
    /// Forgets the stamps; the estimate stays.
    void Reset();

    /// Stamps collected between two reference frames, at most. Streams put a few bidirectional frames between
    /// their references; a longer run starts the history again rather than collecting without end.
    static constexpr size_t kMaxPending = 256;
    /// For tests and diagnostics.
    size_t PendingStamps() const { return m_pending.size(); }

private:
    static constexpr uint32_t kNone = UINT32_MAX;

    void Restart(uint32_t stamp, uint32_t sequence);
    /// Adds a stamp to the pending ones, which stay in ascending order without repeats.
    void AddPending(uint32_t stamp);

    uint32_t m_lastStamp = kNone;
    uint32_t m_intervals = 0;
    uint32_t m_lastSequence = kNone;
    uint32_t m_lastTimestamp = kNone;
    float m_frameRate = 0;
    uint32_t m_accumulated = 0;
    /// Kept as a sorted vector, whose storage outlives each clear: no frame allocates.
    std::vector<uint32_t> m_pending;
    uint32_t m_lastInterval = 0;
    uint32_t m_rateValue = 0;
    uint32_t m_rateDenominator = 0;
    bool m_firstEstimate = true;
};

/// MPEG audio layer II frames one after the other at the start of `payload`, at `sampleRate`.
uint32_t CountMpegAudioFrames(ByteView payload, uint32_t sampleRate);
/// ADTS frames one after the other at the start of `payload`.
uint32_t CountAdtsFrames(ByteView payload);

} // namespace Korvel::Sievra
