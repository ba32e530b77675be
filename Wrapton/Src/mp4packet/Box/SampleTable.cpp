#include "SampleTable.h"

#include "BoxScope.h"

#include <algorithm>
#include <functional>
#include <queue>

namespace Korvel::Wrapton::Mp4 {
namespace {

// How far into the track MediaStart looks for the first picture shown; B pictures reorder only a few frames.
constexpr size_t kFirstShownDepth = 64;

/// Gathers per-sample values into runs of equal values and hands each run to `emit(count, value)`.
template <typename Emit>
class Runs {
public:
    explicit Runs(Emit emit) : m_emit(emit) {}
    void Add(uint32_t value)
    {
        if (m_count != 0 && value != m_value)
            Flush();
        m_value = value;
        ++m_count;
    }
    void Flush()
    {
        if (m_count != 0)
            m_emit(m_count, m_value);
        m_count = 0;
    }

private:
    Emit m_emit;
    uint32_t m_count = 0;
    uint32_t m_value = 0;
};

/// The number of runs of the values that `forEach(take)` gives.
template <typename ForEach>
size_t CountRuns(ForEach forEach)
{
    size_t count = 0;
    Runs runs([&](uint32_t, uint32_t) { ++count; });
    forEach([&](uint32_t value) { runs.Add(value); });
    runs.Flush();
    return count;
}

/// Writes a table of runs of equal values in a box of type `Box`: `forEach(take)` gives each sample's value.
template <typename Box, typename ForEach>
void WriteRuns(ByteWriter& out, ForEach forEach)
{
    Box box(out);
    const size_t entryCount = out.Size();
    out.U32BE(0);
    uint32_t entries = 0;
    Runs runs([&](uint32_t count, uint32_t value) {
        out.U32BE(count);
        out.U32BE(value);
        ++entries;
    });
    forEach([&](uint32_t value) { runs.Add(value); });
    runs.Flush();
    out.PatchU32BE(entryCount, entries);
}

} // namespace

void DecodeTimes::Init(uint32_t timeScale, uint32_t defaultDelta)
{
    m_timeScale = timeScale;
    m_defaultDelta = defaultDelta;
    m_current = {0, defaultDelta};
}

void DecodeTimes::Reserve()
{
    m_runs.Reserve(2);
}

void DecodeTimes::FinishRun(const stts_entry& run)
{
    m_runs.Put(run.count);
    m_runs.Put(run.delta);
    ++m_runCount;
}

template <typename Visit>
void DecodeTimes::ForEachRun(Visit visit) const
{
    VarintList::Reader runs(m_runs);
    for (uint32_t i = 0; i < m_runCount; ++i) {
        const uint32_t count = uint32_t(runs.Get());
        visit(stts_entry{count, uint32_t(runs.Get())});
    }
    if (m_current.count > 0)
        visit(m_current);
}

void DecodeTimes::Add(uint32_t timestamp, uint32_t ruleDelta, bool timed, bool bidirectional)
{
    if (timed && !m_timestampMode) {
        if (!m_haveReference) {
            m_haveReference = true;
            m_reference = timestamp;
            m_jump.Jumps(timestamp, 0, bidirectional);
        } else if (timestamp != m_reference) {
            m_timestampMode = true;
        }
    }
    if (timed && m_timestampMode)
        AddByTimestamp(timestamp, ruleDelta, bidirectional);
    else
        AddByRule(ruleDelta == 0 ? m_current.delta : ruleDelta);
}

void DecodeTimes::AddByTimestamp(uint32_t timestamp, uint32_t ruleDelta, bool bidirectional)
{
    const int32_t step = TimeStep(m_reference, timestamp);
    uint32_t delta = 0;
    if (m_jump.Jumps(timestamp, step, bidirectional)) {
        // Across a gap or a clock set anew the previous sample lasts as long as the ones before it, or as the rule
        // says: the next one follows it by a sample's step.
        delta = m_current.delta != 0 ? m_current.delta : ruleDelta != 0 ? ruleDelta : m_defaultDelta;
    } else if (step >= 1) {
        const int64_t scaled = int64_t(step) * m_timeScale;
        const int64_t whole = scaled / 1000;
        m_remainder += scaled - whole * 1000;
        const int64_t carry = m_remainder / 1000;
        m_remainder -= carry * 1000;
        delta = uint32_t(whole + carry);
    }
    m_reference = timestamp;
    // The step tells how long the previous sample lasted: move it into a run of its own delta.
    if (delta != m_current.delta && m_current.count > 0) {
        --m_current.count;
        m_total -= std::min<uint64_t>(m_total, m_current.delta);
        if (m_current.count > 0)
            FinishRun(m_current);
        m_current = {1, delta};
        m_total += delta;
    } else if (delta != m_current.delta) {
        m_current = {0, delta};
    }
    ++m_current.count;
    m_total += m_current.delta;
}

void DecodeTimes::AddByRule(uint32_t delta)
{
    if (delta != m_current.delta) {
        if (m_current.count > 0)
            FinishRun(m_current);
        m_current = {0, delta};
    }
    ++m_current.count;
    m_total += delta;
}

std::vector<uint32_t> DecodeTimes::FirstDeltas(size_t count) const
{
    std::vector<uint32_t> deltas;
    ForEachRun([&](const stts_entry& run) {
        deltas.insert(deltas.end(), std::min<size_t>(run.count, count - deltas.size()), run.delta);
    });
    return deltas;
}

void DecodeTimes::Write(ByteWriter& out) const
{
    CBox_stts box(out);
    out.U32BE(m_runCount + (m_current.count > 0));
    ForEachRun([&](const stts_entry& run) {
        out.U32BE(run.count);
        out.U32BE(run.delta);
    });
}

void CompositionOffsets::OpenRuns::Append(uint32_t samples, uint32_t offset)
{
    if (samples == 0)
        return;
    if (count != 0 && runs[count - 1].offset == offset)
        runs[count - 1].count += samples;
    else
        runs[count++] = {samples, offset};
}

void CompositionOffsets::Append(uint32_t count, uint32_t offset)
{
    if (count == 0)
        return;
    if (m_last.count != 0 && m_last.offset == offset) {
        m_last.count += count;
        return;
    }
    if (m_last.count != 0) {
        m_runs.Put(m_last.count);
        m_runs.Put(m_last.offset);
        ++m_runCount;
    }
    m_last = {count, offset};
}

void CompositionOffsets::Reserve()
{
    m_runs.Reserve(6);
}

void CompositionOffsets::Add(uint32_t subType)
{
    if (subType == kSubBidirectional && m_anchorPending) {
        ++m_followingB;
        m_anyBidirectional = true;
        return;
    }
    // Every picture but a B picture is shown after the B pictures that follow it: (B pictures + 1) frames late.
    if (m_anchorPending) {
        Append(1, (m_followingB + 1) * m_frameDelta);
        Append(m_followingB, 0);
    }
    m_anchorPending = subType != kSubBidirectional;
    m_followingB = 0;
    if (!m_anchorPending)
        Append(1, 0);
}

template <typename Visit>
uint32_t CompositionOffsets::ForEachSettled(Visit visit) const
{
    VarintList::Reader runs(m_runs);
    for (uint32_t i = 0; i < m_runCount; ++i) {
        const uint32_t count = uint32_t(runs.Get());
        visit(ctts_entry{count, uint32_t(runs.Get())});
    }
    OpenRuns open;
    open.Append(m_last.count, m_last.offset);
    if (m_anchorPending) {
        open.Append(1, (m_followingB + 1) * m_frameDelta);
        open.Append(m_followingB, 0);
    }
    for (size_t i = 0; i < open.count; ++i)
        visit(open.runs[i]);
    return m_runCount + uint32_t(open.count);
}

std::vector<uint32_t> CompositionOffsets::FirstOffsets(size_t count) const
{
    std::vector<uint32_t> offsets;
    ForEachSettled([&](const ctts_entry& run) {
        offsets.insert(offsets.end(), std::min<size_t>(run.count, count - offsets.size()), run.offset);
    });
    return offsets;
}

void CompositionOffsets::Write(ByteWriter& out) const
{
    if (Empty())
        return;
    CBox_ctts box(out);
    const size_t entryCount = out.Size();
    out.U32BE(0);
    const uint32_t entries = ForEachSettled([&](const ctts_entry& run) {
        out.U32BE(run.count);
        out.U32BE(run.offset);
    });
    out.PatchU32BE(entryCount, entries);
}

void PresentationTimes::Reserve()
{
    m_steps.Reserve(1);
    m_highest.reserve(kReorderDepth + 1);
}

void PresentationTimes::Add(uint32_t timestamp, uint32_t closeUpDelta, bool bidirectional)
{
    int64_t time = 0;
    if (m_count == 0) {
        m_jump.Jumps(timestamp, 0, bidirectional);
    } else {
        const int32_t step = TimeStep(m_previous, timestamp);
        if (!m_jump.Jumps(timestamp, step, bidirectional) && step != 0) {
            time = m_last + step;
            m_reordered |= step < 0;
        } else
            time = m_latest + closeUpDelta;
    }
    m_previous = timestamp;
    m_steps.PutSigned(time - m_last);
    m_latest = m_count == 0 ? time : std::max(m_latest, time);
    m_earliest = m_count == 0 ? time : std::min(m_earliest, time);
    m_last = time;
    ++m_count;
    // A time below all of the highest ones would have to move further back than the window reaches.
    if (m_highest.size() > kReorderDepth && time < m_highest.front())
        m_beyondWindow = true;
    const auto at = std::upper_bound(m_highest.begin(), m_highest.end(), time);
    if (m_highest.size() <= kReorderDepth)
        m_highest.insert(at, time);
    else if (at != m_highest.begin()) {
        std::move(m_highest.begin() + 1, at, m_highest.begin());
        *(at - 1) = time;
    }
}

template <typename Visit>
void PresentationTimes::ForEachTime(Visit visit) const
{
    VarintList::Reader steps(m_steps);
    int64_t time = 0;
    const auto next = [&] { return time += steps.GetSigned(); };
    if (m_beyondWindow) {
        std::vector<int64_t> times(m_count);
        for (int64_t& each : times)
            each = next();
        std::vector<int64_t> rising = times;
        std::sort(rising.begin(), rising.end());
        for (size_t i = 0; i < m_count; ++i)
            visit(times[i], rising[i]);
        return;
    }
    // No time arrived behind more than kReorderDepth higher ones, so the lowest of the times not yet given out
    // among the next kReorderDepth + 1 is the next decoding time.
    VarintList::Reader ahead(m_steps);
    int64_t aheadTime = 0;
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> window;
    size_t pushed = 0;
    for (size_t i = 0; i < m_count; ++i) {
        for (; pushed < m_count && pushed <= i + kReorderDepth; ++pushed)
            window.push(aheadTime += ahead.GetSigned());
        visit(next(), window.top());
        window.pop();
    }
}

int64_t PresentationTimes::Delay() const
{
    if (m_delayCount != m_count) {
        m_delay = 0;
        ForEachTime([&](int64_t time, int64_t rising) { m_delay = std::max(m_delay, rising - time); });
        m_delayCount = m_count;
    }
    return m_delay;
}

uint64_t PresentationTimes::Duration() const
{
    if (m_count < 2)
        return 0;
    // The last sample lasts as long as the step before it.
    const size_t last = m_highest.size() - 1;
    return uint64_t(m_latest - m_earliest) + uint64_t(m_highest[last] - m_highest[last - 1]);
}

template <typename Take>
void PresentationTimes::ForEachDecodeDelta(Take take) const
{
    if (m_count < 2) {
        if (m_count == 1)
            take(0u);
        return;
    }
    // Each sample lasts until the next one's decoding time; the last as long as the one before it.
    bool first = true;
    int64_t previous = 0;
    uint32_t delta = 0;
    ForEachTime([&](int64_t, int64_t rising) {
        if (!first) {
            delta = uint32_t(rising - previous);
            take(delta);
        }
        first = false;
        previous = rising;
    });
    take(delta);
}

template <typename Take>
void PresentationTimes::ForEachCompositionOffset(Take take) const
{
    const int64_t delay = Delay();
    ForEachTime([&](int64_t time, int64_t rising) { take(uint32_t(time - rising + delay)); });
}

size_t PresentationTimes::EntryCount() const
{
    return CountRuns([&](auto take) { ForEachDecodeDelta(take); }) +
           CountRuns([&](auto take) { ForEachCompositionOffset(take); });
}

void PresentationTimes::WriteDecodeTimes(ByteWriter& out) const
{
    WriteRuns<CBox_stts>(out, [&](auto take) { ForEachDecodeDelta(take); });
}

void PresentationTimes::WriteCompositionOffsets(ByteWriter& out) const
{
    WriteRuns<CBox_ctts>(out, [&](auto take) { ForEachCompositionOffset(take); });
}

void SampleSizes::Reserve(uint32_t size)
{
    if (m_each.Empty() && (m_count == 0 || size == m_common))
        return;
    if (m_each.Empty()) {
        // The first size that differs: every sample gets its own.
        BlockList<uint32_t> each;
        for (size_t i = 0; i < m_count; ++i)
            each.PushBack(m_common);
        m_each = std::move(each);
    }
    m_each.Reserve();
}

void SampleSizes::Add(uint32_t size)
{
    Reserve(size);
    if (m_count == 0)
        m_common = size;
    if (!m_each.Empty() || size != m_common)
        m_each.PushBack(size);
    ++m_count;
}

void SampleTable::Init(bool video, uint32_t timeScale, uint32_t defaultDelta, uint32_t frameDelta)
{
    m_video = video;
    m_frameDelta = frameDelta;
    m_times.Init(timeScale, defaultDelta);
    m_offsets.Init(frameDelta);
}

void SampleTable::Reserve()
{
    m_times.Reserve();
    m_chunks.Reserve(2);
    if (m_video) {
        if (!ByPresentation())
            m_offsets.Reserve();
        m_presentation.Reserve();
        m_sync.Reserve();
    }
}

int64_t SampleTable::SourceStart() const
{
    return int64_t(m_firstTimestamp) + (ByPresentation() ? m_presentation.Earliest() : 0);
}

uint64_t SampleTable::MediaStart() const
{
    if (ByPresentation())
        return m_presentation.EarliestMediaTime();
    if (!m_video || m_offsets.Empty())
        return 0;
    // The first picture shown is among the first few in decoding order.
    const std::vector<uint32_t> deltas = m_times.FirstDeltas(kFirstShownDepth);
    const std::vector<uint32_t> offsets = m_offsets.FirstOffsets(deltas.size());
    uint64_t earliest = UINT64_MAX;
    uint64_t decodingTime = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        earliest = std::min(earliest, decodingTime + offsets[i]);
        decodingTime += deltas[i];
    }
    return offsets.empty() ? 0 : earliest;
}

void SampleTable::AddToChunk(uint64_t offset, uint32_t size)
{
    if (m_openChunk.count != 0 && offset == m_openChunk.end) {
        ++m_openChunk.count;
        m_openChunk.end += size;
        return;
    }
    if (m_openChunk.count != 0) {
        m_chunks.PutSigned(int64_t(m_openChunk.start - m_chunksEnd));
        m_chunks.Put(m_openChunk.count);
        m_chunksEnd = m_openChunk.end;
    }
    m_openChunk = {offset, offset + size, 1};
}

template <typename Visit>
void SampleTable::ForEachOffset(Visit visit) const
{
    VarintList::Reader chunks(m_chunks);
    uint64_t end = 0;
    size_t sample = 0;
    // Returns where the chunk ends.
    const auto chunk = [&](uint64_t offset, uint32_t count) {
        for (; count > 0; --count) {
            visit(offset);
            offset += m_sizes[sample++];
        }
        return offset;
    };
    while (sample + m_openChunk.count < m_sizes.Count()) {
        const uint64_t start = end + uint64_t(chunks.GetSigned());
        const uint32_t count = uint32_t(chunks.Get());
        end = chunk(start, count);
    }
    chunk(m_openChunk.start, m_openChunk.count);
}

void SampleTable::Add(const Mp4VideoData& sample)
{
    // The one table that may need room that Reserve could not know of: before anything changes.
    m_sizes.Reserve(sample.size);
    if (m_sizes.Count() == 0)
        m_firstTimestamp = sample.timestamp;
    const bool bidirectional = m_video && sample.subType == kSubBidirectional;
    m_times.Add(sample.timestamp, sample.ruleDelta, sample.timed, bidirectional);
    if (m_video) {
        // Once the pictures are timed by their presentation times, which stays so, the offsets by picture types
        // are not needed.
        if (!ByPresentation())
            m_offsets.Add(sample.subType);
        else if (!m_offsetsReleased) {
            m_offsets.Release();
            m_offsetsReleased = true;
        }
        m_presentation.Add(sample.timestamp, sample.ruleDelta != 0 ? sample.ruleDelta : m_frameDelta, bidirectional);
        m_anyBidirectional |= bidirectional;
        if (IsKeyOrJpegSubType(sample.subType))
            m_sync.PushBack(uint32_t(m_sizes.Count() + 1));
    }
    m_sizes.Add(sample.size);
    AddToChunk(sample.offset, sample.size);
}

size_t SampleTable::WriteSizeBound(BoxMode mode) const
{
    constexpr size_t kFullBoxHeader = 12, kEntry = 8;
    const size_t count = Count();
    const size_t runs =
        ByPresentation() ? m_presentation.EntryCount() : m_times.RunCount() + (m_video ? m_offsets.RunCountBound() : 0);
    const size_t sync = m_video ? kFullBoxHeader + 4 + 4 * m_sync.Size() : 0;
    const size_t stsc = kFullBoxHeader + 4 + 12;
    const size_t stsz = kFullBoxHeader + 8 + 4 * count;
    const size_t offsets = kFullBoxHeader + 4 + (HasLargeOffsets(mode) ? 8 : 4) * count;
    return 2 * (kFullBoxHeader + 4) + kEntry * runs + sync + stsc + stsz + offsets;
}

void SampleTable::Write(ByteWriter& out, BoxMode mode) const
{
    if (ByPresentation()) {
        m_presentation.WriteDecodeTimes(out);
        m_presentation.WriteCompositionOffsets(out);
    } else {
        m_times.Write(out);
        if (m_video)
            m_offsets.Write(out);
    }
    if (m_video) {
        CBox_stss box(out);
        out.U32BE(uint32_t(m_sync.Size()));
        m_sync.ForEach([&](uint32_t sample) { out.U32BE(sample); });
    }
    {
        CBox_stsc box(out);
        out.U32BE(1); // one entry: from chunk 1 on, one sample per chunk, description 1
        out.U32BE(1);
        out.U32BE(1);
        out.U32BE(1);
    }
    const uint32_t count = Count();
    {
        CBox_stsz box(out);
        out.U32BE(0); // sizes differ: each follows
        out.U32BE(count);
        uint8_t* to = out.Extend(4 * size_t(count));
        m_sizes.ForEach([&](uint32_t size) { StoreU32BE(std::exchange(to, to + 4), size); });
    }
    if (HasLargeOffsets(mode)) {
        CBox_co64 box(out);
        out.U32BE(count);
        uint8_t* to = out.Extend(8 * size_t(count));
        ForEachOffset([&](uint64_t offset) { StoreU64BE(std::exchange(to, to + 8), offset); });
    } else {
        CBox_stco box(out);
        out.U32BE(count);
        uint8_t* to = out.Extend(4 * size_t(count));
        ForEachOffset([&](uint64_t offset) { StoreU32BE(std::exchange(to, to + 4), uint32_t(offset)); });
    }
}

} // namespace Korvel::Wrapton::Mp4
