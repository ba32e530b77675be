#include "SampleTable.h"

#include "BoxScope.h"

#include <algorithm>

namespace Korvel::Wrapton::Mp4 {
namespace {

/// Grows by doubling, so that a day-long recording costs the same per sample as a short one.
template <typename T>
void MakeRoom(std::vector<T>& table, size_t count)
{
    if (table.capacity() - table.size() < count)
        table.reserve(std::max({table.capacity() * 2, table.size() + count, size_t{256}}));
}

// Timestamp steps come from 16-bit clocks on some sources; a step outside this range is a gap, closed up.
constexpr int32_t kLongestStepMs = 3000;

// How far back Add looks for a new presentation time's place; B pictures reorder only a few frames.
constexpr size_t kReorderDepth = 64;

/// Writes a table of runs of equal values in a box of type `Box`: `valueAt(i)` gives the value of sample i.
template <typename Box, typename ValueAt>
void WriteRuns(ByteWriter& out, size_t count, ValueAt valueAt)
{
    Box box(out);
    const size_t entryCount = out.Size();
    out.U32BE(0);
    uint32_t entries = 0;
    for (size_t i = 0; i < count;) {
        const uint32_t value = valueAt(i);
        size_t end = i + 1;
        while (end < count && valueAt(end) == value)
            ++end;
        out.U32BE(uint32_t(end - i));
        out.U32BE(value);
        ++entries;
        i = end;
    }
    out.PatchU32BE(entryCount, entries);
}

} // namespace

void DecodeTimes::Init(uint32_t timeScale, uint32_t defaultDelta)
{
    m_timeScale = timeScale;
    m_current = {0, defaultDelta};
}

void DecodeTimes::Reserve()
{
    MakeRoom(m_runs, 1);
}

void DecodeTimes::Add(uint32_t timestamp, uint32_t ruleDelta, bool timed)
{
    if (timed && !m_timestampMode) {
        if (!m_haveReference) {
            m_haveReference = true;
            m_reference = timestamp;
        } else if (timestamp != m_reference) {
            m_timestampMode = true;
        }
    }
    if (timed && m_timestampMode)
        AddByTimestamp(timestamp);
    else
        AddByRule(ruleDelta == 0 ? m_current.delta : ruleDelta);
}

void DecodeTimes::AddByTimestamp(uint32_t timestamp)
{
    const int32_t step = int16_t(uint16_t(timestamp - m_reference));
    uint32_t delta = 0;
    if (step >= 1 && step <= kLongestStepMs) {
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
            m_runs.push_back(m_current);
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
            m_runs.push_back(m_current);
        m_current = {0, delta};
    }
    ++m_current.count;
    m_total += delta;
}

std::vector<uint32_t> DecodeTimes::FirstDeltas(size_t count) const
{
    std::vector<uint32_t> deltas;
    for (const stts_entry& run : m_runs)
        deltas.insert(deltas.end(), std::min<size_t>(run.count, count - deltas.size()), run.delta);
    deltas.insert(deltas.end(), std::min<size_t>(m_current.count, count - deltas.size()), m_current.delta);
    return deltas;
}

void DecodeTimes::Write(ByteWriter& out) const
{
    CBox_stts box(out);
    out.U32BE(uint32_t(m_runs.size() + (m_current.count > 0)));
    for (const stts_entry& run : m_runs) {
        out.U32BE(run.count);
        out.U32BE(run.delta);
    }
    if (m_current.count > 0) {
        out.U32BE(m_current.count);
        out.U32BE(m_current.delta);
    }
}

void CompositionOffsets::Append(std::vector<ctts_entry>& runs, uint32_t count, uint32_t offset)
{
    if (count == 0)
        return;
    if (!runs.empty() && runs.back().offset == offset)
        runs.back().count += count;
    else
        runs.push_back({count, offset});
}

void CompositionOffsets::Reserve()
{
    MakeRoom(m_runs, 2);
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
        Append(m_runs, 1, (m_followingB + 1) * m_frameDelta);
        Append(m_runs, m_followingB, 0);
    }
    m_anchorPending = subType != kSubBidirectional;
    m_followingB = 0;
    if (!m_anchorPending)
        Append(m_runs, 1, 0);
}

std::vector<CompositionOffsets::ctts_entry> CompositionOffsets::Settled() const
{
    std::vector<ctts_entry> runs = m_runs;
    if (m_anchorPending) {
        Append(runs, 1, (m_followingB + 1) * m_frameDelta);
        Append(runs, m_followingB, 0);
    }
    return runs;
}

std::vector<uint32_t> CompositionOffsets::FirstOffsets(size_t count) const
{
    std::vector<uint32_t> offsets;
    for (const ctts_entry& run : Settled())
        offsets.insert(offsets.end(), std::min<size_t>(run.count, count - offsets.size()), run.offset);
    return offsets;
}

void CompositionOffsets::Write(ByteWriter& out) const
{
    if (Empty())
        return;
    const std::vector<ctts_entry> runs = Settled();
    CBox_ctts box(out);
    out.U32BE(uint32_t(runs.size()));
    for (const ctts_entry& run : runs) {
        out.U32BE(run.count);
        out.U32BE(run.offset);
    }
}

void PresentationTimes::Reserve()
{
    MakeRoom(m_times, 1);
    MakeRoom(m_rising, 1);
}

void PresentationTimes::Add(uint32_t timestamp, uint32_t closeUpDelta)
{
    int64_t time = 0;
    if (!m_times.empty()) {
        const int32_t step = int16_t(uint16_t(timestamp - m_previous));
        if (step != 0 && step >= -kLongestStepMs && step <= kLongestStepMs) {
            time = m_times.back() + step;
            m_reordered |= step < 0;
        } else
            time = m_latest + closeUpDelta;
    }
    m_previous = timestamp;
    m_latest = m_times.empty() ? time : std::max(m_latest, time);
    m_times.push_back(time);
    m_rising.push_back(time);
    if (m_unsorted)
        return;
    // Move the new time back to its place among the last few.
    size_t at = m_rising.size() - 1;
    const size_t stop = at > kReorderDepth ? at - kReorderDepth : 0;
    while (at > stop && m_rising[at - 1] > time) {
        m_rising[at] = m_rising[at - 1];
        --at;
    }
    m_rising[at] = time;
    if (at > 0 && m_rising[at - 1] > time)
        m_unsorted = true;
}

void PresentationTimes::Settle() const
{
    if (m_unsorted) {
        std::sort(m_rising.begin(), m_rising.end());
        m_unsorted = false;
    }
}

int64_t PresentationTimes::Delay() const
{
    int64_t delay = 0;
    for (size_t i = 0; i < m_times.size(); ++i)
        delay = std::max(delay, m_rising[i] - m_times[i]);
    return delay;
}

int64_t PresentationTimes::Earliest() const
{
    Settle();
    return m_rising.empty() ? 0 : m_rising.front();
}

uint64_t PresentationTimes::Duration() const
{
    Settle();
    const size_t count = m_rising.size();
    if (count < 2)
        return 0;
    // The last sample lasts as long as the step before it.
    return uint64_t(m_rising[count - 1] - m_rising[0]) + uint64_t(m_rising[count - 1] - m_rising[count - 2]);
}

void PresentationTimes::WriteDecodeTimes(ByteWriter& out) const
{
    Settle();
    const size_t count = m_rising.size();
    WriteRuns<CBox_stts>(out, count, [&](size_t i) {
        const size_t next = i + 1 < count ? i + 1 : i;
        const size_t from = i + 1 < count ? i : i - 1;
        return count < 2 ? 0u : uint32_t(m_rising[next] - m_rising[from]);
    });
}

void PresentationTimes::WriteCompositionOffsets(ByteWriter& out) const
{
    Settle();
    const int64_t delay = Delay();
    WriteRuns<CBox_ctts>(out, m_times.size(), [&](size_t i) { return uint32_t(m_times[i] - m_rising[i] + delay); });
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
    MakeRoom(m_sizes, 1);
    MakeRoom(m_chunkOffsets, 1);
    if (m_video) {
        m_offsets.Reserve();
        m_presentation.Reserve();
        MakeRoom(m_sync, 1);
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
    const std::vector<uint32_t> deltas = m_times.FirstDeltas(kReorderDepth);
    const std::vector<uint32_t> offsets = m_offsets.FirstOffsets(deltas.size());
    uint64_t earliest = UINT64_MAX;
    uint64_t decodingTime = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        earliest = std::min(earliest, decodingTime + offsets[i]);
        decodingTime += deltas[i];
    }
    return offsets.empty() ? 0 : earliest;
}

void SampleTable::Add(const Mp4VideoData& sample)
{
    if (m_sizes.empty())
        m_firstTimestamp = sample.timestamp;
    m_times.Add(sample.timestamp, sample.ruleDelta, sample.timed);
    if (m_video) {
        m_offsets.Add(sample.subType);
        m_presentation.Add(sample.timestamp, sample.ruleDelta != 0 ? sample.ruleDelta : m_frameDelta);
        m_anyBidirectional |= sample.subType == kSubBidirectional;
        if (IsKeyOrJpegSubType(sample.subType))
            m_sync.push_back(uint32_t(m_sizes.size() + 1));
    }
    m_sizes.push_back(sample.size);
    m_chunkOffsets.push_back(sample.offset);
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
        out.U32BE(uint32_t(m_sync.size()));
        for (uint32_t sample : m_sync)
            out.U32BE(sample);
    }
    {
        CBox_stsc box(out);
        out.U32BE(1); // one entry: from chunk 1 on, one sample per chunk, description 1
        out.U32BE(1);
        out.U32BE(1);
        out.U32BE(1);
    }
    {
        CBox_stsz box(out);
        out.U32BE(0); // sizes differ: each follows
        out.U32BE(uint32_t(m_sizes.size()));
        uint8_t* to = out.Extend(4 * m_sizes.size());
        for (uint32_t size : m_sizes)
            StoreU32BE(std::exchange(to, to + 4), size);
    }
    if (HasLargeOffsets(mode)) {
        CBox_co64 box(out);
        out.U32BE(uint32_t(m_chunkOffsets.size()));
        uint8_t* to = out.Extend(8 * m_chunkOffsets.size());
        for (uint64_t offset : m_chunkOffsets)
            StoreU64BE(std::exchange(to, to + 8), offset);
    } else {
        CBox_stco box(out);
        out.U32BE(uint32_t(m_chunkOffsets.size()));
        uint8_t* to = out.Extend(4 * m_chunkOffsets.size());
        for (uint64_t offset : m_chunkOffsets)
            StoreU32BE(std::exchange(to, to + 4), uint32_t(offset));
    }
}

} // namespace Korvel::Wrapton::Mp4
