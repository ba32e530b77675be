// The per-sample index of one track and the tables of its 'stbl' box. Every sample is its own chunk.
#pragma once

#include "BoxMode.h"
#include "TableStorage.h"

#include "../../tool/ClockJump.h"

#include "common/ByteWriter.h"
#include "common/FrameCodes.h"

#include <vector>

namespace Korvel::Wrapton::Mp4 {

/// The duration in milliseconds of the n-th picture (from 1) at `rate` pictures a second: whole milliseconds that
/// add up to n × 1000 / rate, in 64 bits so that a recording of days does not wrap.
constexpr uint32_t FrameRateDelta(uint64_t n, uint32_t rate)
{
    return uint32_t(n * 1000 / rate - (n - 1) * 1000 / rate);
}

/// Decoding deltas ('stts'). While every timestamp equals the first, samples are timed by the rule delta that the
/// caller gives (from the frame rate or the frame length); from the first different timestamp on, each sample takes
/// the step from the previous timestamp, in milliseconds, converted to the track's time scale. Across a step that a
/// clock took (see ClockJump) the sample before lasts as long as the ones before it.
class DecodeTimes {
public:
    /// `timeScale` 1000 keeps steps as they are; another scale converts them with a carried remainder.
    void Init(uint32_t timeScale, uint32_t defaultDelta);
    /// `ruleDelta` 0 keeps the current delta. `timed` false keeps the sample out of timestamp mode.
    /// `bidirectional`: a B picture, which may step back within a clock.
    void Add(uint32_t timestamp, uint32_t ruleDelta, bool timed, bool bidirectional = false);
    void Reserve();
    uint64_t Duration() const { return m_total; }
    /// Whether a timestamp other than the first has been seen, so that samples follow their timestamps.
    bool Timestamped() const { return m_timestampMode; }
    /// The number of entries that Write writes.
    size_t RunCount() const { return m_runCount + (m_current.count > 0); }
    /// The decoding deltas of the first `count` samples at most.
    std::vector<uint32_t> FirstDeltas(size_t count) const;
    void Write(ByteWriter& out) const;

private:
    /// A run of samples of one duration.
    struct stts_entry {
        uint32_t count = 0;
        uint32_t delta = 0;
    };
    void AddByTimestamp(uint32_t timestamp, uint32_t ruleDelta, bool bidirectional);
    void AddByRule(uint32_t delta);
    void FinishRun(const stts_entry& run);
    /// Calls `visit` with each run, the current one last when it has samples.
    template <typename Visit>
    void ForEachRun(Visit visit) const;

    uint32_t m_timeScale = 1000;
    uint32_t m_defaultDelta = 0;
    ClockJump m_jump;
    VarintList m_runs; ///< Count and delta of each finished run.
    uint32_t m_runCount = 0;
    stts_entry m_current;
    uint64_t m_total = 0;
    bool m_haveReference = false;
    bool m_timestampMode = false;
    uint32_t m_reference = 0;
    int64_t m_remainder = 0;
};

/// Composition offsets ('ctts'): a picture that B pictures follow in decoding order is shown after them.
class CompositionOffsets {
public:
    void Init(uint32_t frameDelta) { m_frameDelta = frameDelta; }
    void Add(uint32_t subType);
    void Reserve();
    /// Gives the storage back: the offsets are not needed any more.
    void Release() { m_runs = {}; }
    bool Empty() const { return !m_anyBidirectional; }
    /// At least the number of entries that Write writes.
    size_t RunCountBound() const { return Empty() ? 0 : m_runCount + 3; }
    /// The offsets of the first `count` samples at most.
    std::vector<uint32_t> FirstOffsets(size_t count) const;
    void Write(ByteWriter& out) const;

private:
    /// A run of samples of one composition offset.
    struct ctts_entry {
        uint32_t count = 0;
        uint32_t offset = 0;
    };
    /// Runs that later samples may still join: the last one stored and what settling the last anchor adds.
    struct OpenRuns {
        ctts_entry runs[3];
        size_t count = 0;
        void Append(uint32_t count, uint32_t offset);
    };
    void Append(uint32_t count, uint32_t offset);
    /// Calls `visit` with each run, the last anchor's offset settled; returns the number of runs.
    template <typename Visit>
    uint32_t ForEachSettled(Visit visit) const;

    uint32_t m_frameDelta = 40;
    VarintList m_runs; ///< Count and offset of each run before m_last.
    uint32_t m_runCount = 0;
    ctts_entry m_last; ///< The run that the next sample may join; count 0 when there is none.
    bool m_anchorPending = false;
    uint32_t m_followingB = 0;
    bool m_anyBidirectional = false;
};

/// Presentation times of a video track in milliseconds, in decoding order. Once B pictures arrive with
/// timestamps, those timestamps do not rise in decoding order: the decoding times are then the same times in rising
/// order, and each sample's composition offset is the distance from its decoding time to its own time.
class PresentationTimes {
public:
    /// A step from the previous timestamp that a clock took (see ClockJump), or no step at all, is a gap or a clock
    /// without information: the sample is placed `closeUpDelta` after the latest time so far. `bidirectional`: a B
    /// picture.
    void Add(uint32_t timestamp, uint32_t closeUpDelta, bool bidirectional);
    void Reserve();
    uint64_t Duration() const;
    /// Whether a timestamp stepped back: they are presentation times. Rising ones are decoding times.
    bool Reordered() const { return m_reordered; }
    /// The earliest presentation time against the first sample's, in milliseconds (0 or less), and the decoding
    /// time at which it is shown in the track's media.
    int64_t Earliest() const { return m_earliest; }
    uint64_t EarliestMediaTime() const { return uint64_t(Delay()); }
    void WriteDecodeTimes(ByteWriter& out) const;
    void WriteCompositionOffsets(ByteWriter& out) const;
    /// The number of entries that the two write, together.
    size_t EntryCount() const;

private:
    template <typename Take>
    void ForEachDecodeDelta(Take take) const;
    template <typename Take>
    void ForEachCompositionOffset(Take take) const;
    /// The decoding times are the presentation times in rising order. Calls `visit` with each sample's
    /// presentation time and its decoding time, in decoding order.
    template <typename Visit>
    void ForEachTime(Visit visit) const;
    /// What every decoding time is lowered by so that no composition offset is negative.
    int64_t Delay() const;

    // B pictures reorder only a few frames: while no time arrives behind more than this many higher ones, a window
    // of one time more puts them in rising order when the tables are written. Otherwise they are sorted whole.
    static constexpr size_t kReorderDepth = 64;

    VarintList m_steps; ///< From each presentation time to the next, the first from 0.
    size_t m_count = 0;
    /// The highest times in rising order, as many as the window holds: where a new time goes among them shows
    /// whether the window still suffices, and the last two give the duration.
    std::vector<int64_t> m_highest;
    bool m_beyondWindow = false;
    bool m_reordered = false;
    int64_t m_last = 0;
    int64_t m_latest = 0;
    int64_t m_earliest = 0;
    uint32_t m_previous = 0;
    ClockJump m_jump;
    mutable size_t m_delayCount = 0; ///< The number of samples that m_delay was found for.
    mutable int64_t m_delay = 0;
};

/// The sample sizes ('stsz'): one for all while they are equal, as sound of one frame length has them.
class SampleSizes {
public:
    /// Makes room for a sample of `size`, so that Add cannot throw. Throws std::bad_alloc.
    void Reserve(uint32_t size);
    void Add(uint32_t size);
    size_t Count() const { return m_count; }
    uint32_t operator[](size_t i) const { return m_each.Empty() ? m_common : m_each[i]; }
    template <typename Visit>
    void ForEach(Visit visit) const
    {
        if (!m_each.Empty())
            m_each.ForEach(visit);
        else
            for (size_t i = 0; i < m_count; ++i)
                visit(m_common);
    }

private:
    size_t m_count = 0;
    uint32_t m_common = 0;
    BlockList<uint32_t> m_each; ///< Empty while every size is m_common.
};

/// One sample as the tables take it; a sound sample has the same layout.
struct Mp4VideoData {
    uint32_t size = 0;
    uint64_t offset = 0;
    uint32_t subType = 0;
    uint32_t timestamp = 0;
    uint32_t ruleDelta = 0; ///< 0 keeps the current delta.
    bool timed = true;
};
using Mp4AudioData = Mp4VideoData;

class SampleTable {
public:
    /// `video` tracks keep sync samples and composition offsets.
    void Init(bool video, uint32_t timeScale, uint32_t defaultDelta, uint32_t frameDelta);
    /// Makes room for one more sample in every table, so that Add cannot fail halfway: when it fails, it fails
    /// before it changes anything. Throws std::bad_alloc.
    void Reserve();
    void Add(const Mp4VideoData& sample);
    uint32_t Count() const { return uint32_t(m_sizes.Count()); }
    uint64_t Duration() const { return ByPresentation() ? m_presentation.Duration() : m_times.Duration(); }
    /// Whether samples carry timestamps of the source, so that the track's place against the others is known.
    bool Timestamped() const { return m_times.Timestamped(); }
    /// The source time in milliseconds of the first sample shown, and its media time in the track's time scale:
    /// pictures that B pictures precede in decoding order are shown after them.
    int64_t SourceStart() const;
    uint64_t MediaStart() const;
    /// Writes everything after 'stsd'.
    void Write(ByteWriter& out, BoxMode mode) const;
    /// At least the number of bytes that Write writes, and not much more, so that the movie box is built in a
    /// buffer that never grows.
    size_t WriteSizeBound(BoxMode mode) const;

private:
    /// A video track with B pictures whose timestamps come in presentation order is timed by them.
    bool ByPresentation() const { return m_anyBidirectional && m_times.Timestamped() && m_presentation.Reordered(); }

    bool m_video = false;
    uint32_t m_frameDelta = 40;
    uint32_t m_firstTimestamp = 0;
    DecodeTimes m_times;
    CompositionOffsets m_offsets;
    bool m_offsetsReleased = false;
    PresentationTimes m_presentation;
    bool m_anyBidirectional = false;
    BlockList<uint32_t> m_sync;
    SampleSizes m_sizes;
    /// The samples in runs that lie one behind the other in the file: from the end of the run before (from 0 for
    /// the first) to the start of the run, and the number of samples. The run the next sample may join is open.
    VarintList m_chunks;
    struct Chunk {
        uint64_t start = 0;
        uint64_t end = 0;
        uint32_t count = 0;
    };
    Chunk m_openChunk;
    uint64_t m_chunksEnd = 0; ///< The end of the last run in m_chunks.
    void AddToChunk(uint64_t offset, uint32_t size);
    template <typename Visit>
    void ForEachOffset(Visit visit) const;
};

} // namespace Korvel::Wrapton::Mp4
