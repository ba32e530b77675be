/*
 * Walks a transport stream packet by packet and hands each one to the channel of its PID, or to
 * the PAT or PMT parser. Parse slides a window over the file, and Step decides where the next
 * packet begins. Frames completed by a channel arrive in OnFrame, which ties them to the byte
 * ranges of their packets; m_lead passes them on to IndexFinished, which reads the ranges back and
 * indexes the frame. GetFrameByIndex rebuilds a frame from the same ranges. m_feeding must name
 * the running channel while it delivers, and m_mutex guards the ranges and buffers shared by
 * parsing and fetching.
 */
#include "TSFile.h"

#include "Log.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Sievra {

namespace {

constexpr uint8_t kSyncByte = 0x47;
constexpr uint32_t kReadChunk = 65536;

} // namespace

CTSFile::CTSFile() : CRangedFile(new (std::nothrow) CTSStream()), m_tables(this, nullptr) {}

CTSFile::~CTSFile() = default;

uint32_t CTSFile::ParseFile(IFileManipulate* file, IIndexCallBack* sink)
{
    return Parse(file, sink, 0, 0, false);
}

// A negative start or length counts as 0.
uint32_t CTSFile::ParseSlice(IFileManipulate* file, IIndexCallBack* sink, int64_t start, int64_t length)
{
    return Parse(file, sink, uint64_t(std::max<int64_t>(start, 0)), uint64_t(std::max<int64_t>(length, 0)), true);
}

void CTSFile::ForgetParse()
{
    CQZAutoMutexLock lock(m_mutex);
    m_tables.Clear();
    m_pendingTables.clear();
    // A new parse starts elsewhere in the file, as a seek: the time line keeps the offset it took.
    m_lead.Reset();
    m_waiting.Clear();
    m_rangeMap.clear();
    m_whole.fill = m_payload.fill = 0;
}

uint32_t CTSFile::Parse(IFileManipulate* file, IIndexCallBack* sink, uint64_t start, uint64_t length, bool slice)
{
    if (const uint32_t result = BeginParse(file, sink, start, slice); result != QZ_OK)
        return result;
    m_window.clear();
    m_windowStart = start;
    m_atEnd = false;
    const uint64_t limit = slice ? std::min(start + length, m_fileLength) : m_fileLength;
    uint64_t at = start;
    uint64_t reported = start;
    while (!Stopped()) {
        Need(at, kTsPacketSize + 1);
        if (at >= WindowEnd())
            break;
        // A slice ends at the first packet that does not fit before the limit: with 1000 bytes
        // from 0, five packets reach 940 and the sixth would end at 1128.
        if (slice && at + kTsPacketSize > limit && *At(at) == kSyncByte) {
            SetStopped();
            break;
        }
        at = Step(at, limit);
        if (at - reported >= kReadChunk) {
            reported = at;
            if (const uint32_t percent = slice ? Percent(at - start, length) : Percent(at, m_fileLength);
                percent != UINT32_MAX)
                SetProgress(percent);
        }
    }
    // This runs after a stop as well, and before FinishParse, so that frames still held by the
    // channels are indexed first.
    FlushChannels();
    FinishParse(slice);
    // Swapping with an empty vector frees the memory, which clear() would keep.
    std::vector<uint8_t>().swap(m_window);
    return QZ_OK;
}

// Makes the bytes available as far as the file has them, so callers still check WindowEnd(). The
// window may be moved or reallocated here: a pointer taken from At() earlier must be fetched
// again. A short read is not the end, only an empty one.
void CTSFile::Need(uint64_t at, uint32_t count)
{
    if (at > m_windowStart) {
        const uint64_t drop = std::min<uint64_t>(at - m_windowStart, m_window.size());
        // Bytes are moved down only once a chunk's worth is done with.
        if (drop >= kReadChunk || drop == m_window.size()) {
            m_window.erase(m_window.begin(), m_window.begin() + ptrdiff_t(drop));
            m_windowStart += drop;
        }
    }
    while (!m_atEnd && WindowEnd() < at + count) {
        const size_t old = m_window.size();
        m_window.resize(old + kReadChunk);
        const uint32_t got = m_reader->Read(m_window.data() + old, kReadChunk);
        m_window.resize(old + got);
        m_atEnd = got == 0;
    }
}

uint64_t CTSFile::Step(uint64_t at, uint64_t limit)
{
    const uint64_t end = std::min(WindowEnd(), limit);
    const uint8_t* packet = At(at);
    if (*packet != kSyncByte) {
        // To the next sync byte at once.
        const void* sync = std::memchr(packet + 1, kSyncByte, size_t(WindowEnd() - at - 1));
        return sync ? at + uint64_t(static_cast<const uint8_t*>(sync) - packet) : WindowEnd();
    }
    if (at + kTsPacketSize > end)
        return WindowEnd(); // a cut packet at the end
    const uint16_t pid = TsPidOf(packet);
    const int8_t counter = int8_t(packet[3] & 15);
    // Negative while the PID has no counter yet. Packets without payload do not advance the
    // counter and a repeat is allowed: after 5, a payload packet with 5 or 6 is in order, while 8
    // means a loss.
    int8_t& last = m_tables.Continuity(pid);
    // The file's last packet has no successor to show its length: it is taken as it stands.
    const bool followed = at + kTsPacketSize == end || packet[kTsPacketSize] == kSyncByte;
    if (!followed) {
        // The furthest candidate is at + 187 and the byte after its packet at + 375, the last of
        // these 376. If a packet was cut to 100 bytes, sync bytes at + 100 and at + 288 make at +
        // 100 the next packet.
        Need(at, 2 * kTsPacketSize);
        packet = At(at);
        for (uint32_t j = 1; j < kTsPacketSize; ++j) {
            const uint64_t candidate = at + j;
            if (packet[j] != kSyncByte)
                continue;
            // A packet there that ends where the data ends, or one followed by a sync byte.
            const uint64_t next = candidate + kTsPacketSize;
            const bool last = next == limit || (m_atEnd && next == WindowEnd());
            if (last || (next < WindowEnd() && *At(next) == kSyncByte)) {
                QZ_LOG(Platform::kLogWarn, "Ts Packet is not full\n");
                return candidate;
            }
        }
        // With no other packet start found, the packet is kept only if its counter is exactly the
        // next of its PID, which is 0 after 15.
        if (last < 0) {
            QZ_LOG(Platform::kLogWarn, "Ts Packet Unknown PID:%d\n", pid);
            return at + 2;
        }
        if (counter != ((last + 1) & 15)) {
            QZ_LOG(Platform::kLogWarn, "Ts Packet Not continue\n");
            return at + 2;
        }
    } else if (last >= 0 && (packet[3] & 0x10) && counter != last && counter != ((last + 1) & 15)) {
        // A packet of this PID was lost: the frame it belonged to is damaged.
        if (CTsChnStream* channel = m_tables.Channel(pid))
            channel->MarkDamaged();
    }
    last = counter;
    DispatchPacket(packet, at);
    return at + kTsPacketSize;
}

// Ends are inclusive: a packet at 0 gives 0 to 187, and one at 188 extends that range to 375. The
// ranges gather until OnFrame gives them to the next frame.
void CTSFile::AddTableRange(uint64_t start)
{
    CQZAutoMutexLock lock(m_mutex);
    const uint64_t end = start + kTsPacketSize - 1;
    if (!m_pendingTables.empty() && m_pendingTables.back().end + 1 == start)
        m_pendingTables.back().end = end;
    else
        m_pendingTables.push_back({start, 0, end});
}

void CTSFile::DispatchPacket(const uint8_t* packet, uint64_t start)
{
    const uint16_t pid = TsPidOf(packet);
    if (CTsChnStream* channel = m_tables.Channel(pid)) {
        // Frames come back through OnFrame during this call, and in index mode it drops them when
        // m_feeding is null.
        m_feeding = channel;
        channel->InputFileData(pid, packet, kTsPacketSize, &m_tables.ProgramTime(), start, start + kTsPacketSize - 1);
        m_feeding = nullptr;
    } else if (pid == 0) {
        AddTableRange(start);
        m_tables.ParsePAT(packet);
    } else if (m_tables.IsTablePid(pid)) {
        AddTableRange(start);
        m_tables.ParsePMT(packet, pid);
    }
}

void CTSFile::FlushChannels()
{
    for (const auto& [pid, channel] : m_tables.Channels()) {
        if (!channel)
            continue;
        m_feeding = channel.get();
        channel->Flush();
        // OnFrame reads these ranges during Flush, so they are cleared only afterwards.
        channel->ClearPosRanges();
        m_feeding = nullptr;
    }
    // Sound that never met a timed PES enters the index as it is, in its place among the frames held with it.
    m_lead.End(nullptr, [this](FrameInfo& frame, uint64_t key) { IndexFinished(frame, key); });
}

int32_t CTSFile::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t mode)
{
    if (!frame)
        return 0;
    if (mode != kModeIndex) {
        CFileParseBase::OnFrame(frame, ext, mode);
        return 0;
    }
    if (!m_whole || !m_feeding)
        return 0;
    m_tables.Describe(frame);
    FrameRanges ranges;
    ranges.pid = uint16_t(m_feeding->Pid());
    {
        CQZAutoMutexLock lock(m_mutex);
        ranges.ranges = std::move(m_pendingTables);
        m_pendingTables.clear();
    }
    const std::vector<QZ_POSRANGE>& own = m_feeding->GetPosRanges();
    // The position is that of the frame's own first packet, although the table ranges precede it
    // in the list; the first table's start, or 0, stands in when it has none.
    const uint64_t position =
        own.empty() ? (ranges.ranges.empty() ? 0 : ranges.ranges.front().start) : own.front().start;
    ranges.ranges.insert(ranges.ranges.end(), own.begin(), own.end());
    // The ranges wait under this key while m_lead has the frame. The lock is released by now, as
    // IndexFinished takes it itself.
    const uint64_t key = m_waiting.Keep(std::move(ranges), position);
    const auto index = [this](FrameInfo& out, uint64_t at) { IndexFinished(out, at); };
    if (frame->frameType == kFrameAudio)
        m_lead.TakeSound(*frame, m_feeding->Pid(), m_feeding->DeliveredPts(), m_feeding->SoundClock(), nullptr, key,
                         index);
    else
        m_lead.TakeOther(*frame, nullptr, key, index);
    return 0;
}

void CTSFile::IndexFinished(FrameInfo& frame, uint64_t key)
{
    std::optional<CWaitingRanges::Waiting> waiting = m_waiting.Take(key);
    if (!waiting)
        return;
    FrameRanges& ranges = waiting->ranges;
    CQZAutoMutexLock lock(m_mutex);
    // The frame's data becomes its whole packets, tables included. It points into m_whole, which
    // the next frame or a fetch overwrites, so the lock is held until the sink has returned.
    ReadOwnRanges(ranges.ranges, m_whole);
    frame.frameData = m_whole.data.get();
    frame.frameDataLength = m_whole.fill;
    frame.streamType = QZ_STREAM_TS;
    if (frame.frameType == kFrameVideo) {
        frame.frameSeq = uint32_t(++m_videoFrames);
        const int32_t rate = int32_t(m_rates.CalcFrameRate(&frame));
        frame.frameRate = rate >= 1 ? uint32_t(rate) : 25;
    } else if (frame.frameType == kFrameAudio) {
        frame.frameSeq = uint32_t(++m_audioFrames);
    }
    IndexInfo entry{};
    ExtKVAVIFrameInfo ext{};
    if (!ranges.ranges.empty())
        entry.framePosition = entry.payloadPosition = waiting->position;
    if (Index().AddIndex(&entry, &frame, &ext) != QZ_OK)
        return;
    // The frame's index is known only after AddIndex. A frame refused there gets no ranges, is not
    // counted in the summary and does not reach the sink.
    m_rangeMap[int32_t(entry.index)] = std::move(ranges);
    if (frame.frameType == kFrameVideo)
        m_summary.AddVideo(frame.frameRate, frame.subType == kSubKey);
    else if (frame.frameType == kFrameAudio)
        m_summary.AddAudio();
    m_summary.AddPayload(frame.bodyLength);
    if (IIndexCallBack* sink = Sink())
        sink->OnIndex(&entry, &frame, &ext);
    else
        QZ_LOG(Platform::kLogWarn, "frameCallBack is empty\n");
}

uint32_t CTSFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    CQZAutoMutexLock lock(m_mutex);
    const FrameRanges* found = nullptr;
    if (const uint32_t result = FindFrame(index, frame, ext, &found); result != QZ_OK)
        return result;
    m_whole.fill = m_payload.fill = 0;
    if (found) {
        const FrameRanges& ranges = *found;
        ReadOwnRanges(ranges.ranges, m_whole);
        // The ranges hold whole packets: the frame's own PID gives its payload again, as the channel joined it.
        for (uint32_t at = 0; at + kTsPacketSize <= m_whole.fill; at += kTsPacketSize) {
            const uint8_t* packet = m_whole.data.get() + at;
            if (packet[0] != kSyncByte || TsPidOf(packet) != ranges.pid)
                continue;
            const uint8_t* payload = nullptr;
            uint32_t length = 0;
            CTsChnStream::GetPayload(packet, &payload, &length);
            if (!payload || length == 0)
                continue;
            pesInfo pes{};
            // A PES header is looked for only where the start flag 0x40 is set; one of 14 bytes
            // leaves 170 of 184. A header longer than the payload is limited to it, so the length
            // cannot wrap below 0.
            if ((packet[1] & 0x40) && ParsePESHeader(payload, length, &pes) == 0) {
                const uint32_t header = std::min(pes.headerLength, length);
                payload += header;
                length -= header;
            }
            // Bytes beyond the room left in m_payload are dropped.
            length = std::min(length, kMaxRangeFrameBytes - m_payload.fill);
            std::memcpy(m_payload.data.get() + m_payload.fill, payload, length);
            m_payload.fill += length;
        }
    }
    HandOut(frame);
    return QZ_OK;
}

} // namespace Korvel::Sievra
