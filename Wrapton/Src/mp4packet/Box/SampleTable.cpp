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

void DecodeTimes::Write(ByteWriter& out) const
{
    FullBoxScope box(out, "stts");
    out.U32BE(uint32_t(m_runs.size() + (m_current.count > 0)));
    for (const Run& run : m_runs) {
        out.U32BE(run.count);
        out.U32BE(run.delta);
    }
    if (m_current.count > 0) {
        out.U32BE(m_current.count);
        out.U32BE(m_current.delta);
    }
}

void CompositionOffsets::Append(std::vector<Run>& runs, uint32_t count, uint32_t offset)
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
    if (subType == kSubTypeBidirectional && m_anchorPending) {
        ++m_followingB;
        m_anyBidirectional = true;
        return;
    }
    // Every picture but a B picture is shown after the B pictures that follow it: (B pictures + 1) frames late.
    if (m_anchorPending) {
        Append(m_runs, 1, (m_followingB + 1) * m_frameDelta);
        Append(m_runs, m_followingB, 0);
    }
    m_anchorPending = subType != kSubTypeBidirectional;
    m_followingB = 0;
    if (!m_anchorPending)
        Append(m_runs, 1, 0);
}

std::vector<CompositionOffsets::Run> CompositionOffsets::Settled() const
{
    std::vector<Run> runs = m_runs;
    if (m_anchorPending) {
        Append(runs, 1, (m_followingB + 1) * m_frameDelta);
        Append(runs, m_followingB, 0);
    }
    return runs;
}

void CompositionOffsets::Write(ByteWriter& out) const
{
    if (Empty())
        return;
    const std::vector<Run> runs = Settled();
    FullBoxScope box(out, "ctts");
    out.U32BE(uint32_t(runs.size()));
    for (const Run& run : runs) {
        out.U32BE(run.count);
        out.U32BE(run.offset);
    }
}

void SampleTable::Init(bool video, uint32_t timeScale, uint32_t defaultDelta, uint32_t frameDelta)
{
    m_video = video;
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
        MakeRoom(m_sync, 1);
    }
}

void SampleTable::Add(const SampleRecord& sample)
{
    m_times.Add(sample.timestamp, sample.ruleDelta, sample.timed);
    if (m_video) {
        m_offsets.Add(sample.subType);
        if (IsSyncSubType(sample.subType))
            m_sync.push_back(uint32_t(m_sizes.size() + 1));
    }
    m_sizes.push_back(sample.size);
    m_chunkOffsets.push_back(sample.offset);
}

void SampleTable::Write(ByteWriter& out, BoxMode mode) const
{
    m_times.Write(out);
    if (m_video) {
        m_offsets.Write(out);
        FullBoxScope box(out, "stss");
        out.U32BE(uint32_t(m_sync.size()));
        for (uint32_t sample : m_sync)
            out.U32BE(sample);
    }
    {
        FullBoxScope box(out, "stsc");
        out.U32BE(1); // one entry: from chunk 1 on, one sample per chunk, description 1
        out.U32BE(1);
        out.U32BE(1);
        out.U32BE(1);
    }
    {
        FullBoxScope box(out, "stsz");
        out.U32BE(0); // sizes differ: each follows
        out.U32BE(uint32_t(m_sizes.size()));
        uint8_t* to = out.Extend(4 * m_sizes.size());
        for (uint32_t size : m_sizes)
            StoreU32BE(std::exchange(to, to + 4), size);
    }
    if (HasLargeOffsets(mode)) {
        FullBoxScope box(out, "co64");
        out.U32BE(uint32_t(m_chunkOffsets.size()));
        uint8_t* to = out.Extend(8 * m_chunkOffsets.size());
        for (uint64_t offset : m_chunkOffsets)
            StoreU64BE(std::exchange(to, to + 8), offset);
    } else {
        FullBoxScope box(out, "stco");
        out.U32BE(uint32_t(m_chunkOffsets.size()));
        uint8_t* to = out.Extend(4 * m_chunkOffsets.size());
        for (uint64_t offset : m_chunkOffsets)
            StoreU32BE(std::exchange(to, to + 4), uint32_t(offset));
    }
}

} // namespace Korvel::Wrapton::Mp4
