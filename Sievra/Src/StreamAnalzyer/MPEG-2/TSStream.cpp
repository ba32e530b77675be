#include "TSStream.h"

#include "Log.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Sievra {

namespace {

/// The most that a frame in assembly keeps of the input for its raw span.
constexpr uint32_t kMaxKeptBytes = 5u << 20;

} // namespace

CTSStream::CTSStream() : m_tables(this, &m_copies) {}

CTSStream::~CTSStream() = default;

bool CTSStream::IsSyncCode(uint32_t code)
{
    m_scratchCode = code;
    return (code >> 24) == kTsSyncByte;
}

int32_t CTSStream::GetEncodeType(uint32_t streamType, uint32_t* frameType, uint32_t* encodeType)
{
    return CTsPrograms::GetEncodeType(streamType, frameType, encodeType);
}

uint32_t CTSStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_data = buffer;
    m_sink = sink;
    m_released = 0;
    BeginParse();
    const uint32_t size = buffer->GetSize();
    uint32_t at = ResumePosition(size);
    // A packet is taken only once the byte after it has come, which tells whether it was whole. The packets are
    // read in place, a run at a time: a run is the rest of the part of the buffer where the loop stands (the
    // retained bytes or the caller's block), and a packet across the seam between the two is fetched on its own.
    const uint8_t* run = nullptr;
    uint32_t runStart = 0;
    uint32_t runEnd = 0;
    while (uint64_t(at) + kTsPacketSize < size) {
        const uint8_t* packet =
            uint64_t(at) + kTsPacketSize < runEnd ? run + (at - runStart) : NextRun(at, size, &run, &runStart, &runEnd);
        if (!packet) {
            QZ_LOG(Platform::kLogWarn, "Insufficient Data of Ts Packet\n");
            break;
        }
        const TsPacketHeader header = ReadTsPacketHeader(packet);
        if (const uint32_t step = StepPastMisfit(header, packet, at, size)) {
            at += step;
            continue;
        }
        TakePacket(header, packet, at);
        at += kTsPacketSize;
    }
    return SetIndexInLogicData(at);
}

const uint8_t* CTSStream::NextRun(uint32_t at, uint32_t size, const uint8_t** run, uint32_t* runStart, uint32_t* runEnd)
{
    const uint32_t seam = m_data->RetainedSize();
    *runStart = at;
    *runEnd = at < seam ? seam : size;
    *run = uint64_t(at) + kTsPacketSize < *runEnd ? m_data->GetData(at, *runEnd - at) : nullptr;
    if (*run)
        return *run;
    *runEnd = 0;
    return m_data->GetData(at, kTsPacketSize + 1);
}

uint32_t CTSStream::ResumePosition(uint32_t size)
{
    // Positions kept from the last call mean the same bytes only if the buffer still starts where the cut left it.
    if (m_data->GetBasePos() != m_expectedBase || m_data->GetClearCount() != m_expectedClears || m_nextPos > size) {
        m_nextPos = 0;
        ResetPositions();
    }
    return m_nextPos;
}

inline uint32_t CTSStream::StepPastMisfit(TsPacketHeader header, const uint8_t* packet, uint32_t at, uint32_t size)
{
    if (header.SyncByte() != kTsSyncByte) {
        // On to the next sync byte of this contiguous run at once.
        const void* sync = std::memchr(packet + 1, kTsSyncByte, kTsPacketSize);
        return sync ? uint32_t(static_cast<const uint8_t*>(sync) - packet) : kTsPacketSize + 1;
    }
    if (packet[kTsPacketSize] == kTsSyncByte) {
        NoteLostPackets(header);
        return 0;
    }
    return StepPastUnfollowed(header, packet, at, size);
}

inline void CTSStream::NoteLostPackets(TsPacketHeader header)
{
    const int8_t last = m_tables.Continuity(header.Pid());
    // Only packets with a payload advance the counter; a repeated packet keeps it.
    if (last < 0 || !(header.AdaptationControl() & kTsPayloadOnly) || header.ContinuityCounter() == last ||
        header.ContinuityCounter() == ((last + 1) & 15))
        return;
    // A packet of this PID was lost: the frame it belonged to is damaged.
    if (CTsChnStream* channel = m_tables.Channel(header.Pid()))
        channel->MarkDamaged();
}

uint32_t CTSStream::StepPastUnfollowed(TsPacketHeader header, const uint8_t* packet, uint32_t at, uint32_t size)
{
    // A sync byte inside the packet with another one a packet's length after it: the packet was cut short there.
    for (uint32_t i = 1; i < kTsPacketSize; ++i) {
        if (packet[i] == kTsSyncByte && uint64_t(at) + i + kTsPacketSize < size &&
            m_data->GetByte(at + i + kTsPacketSize) == kTsSyncByte) {
            QZ_LOG(Platform::kLogWarn, "Ts Packet is not full %d \n", i);
            return i;
        }
    }
    // Else the last packet before damage: taken when its counter follows its PID's last one.
    const int8_t last = m_tables.Continuity(header.Pid());
    if (last < 0) {
        QZ_LOG(Platform::kLogWarn, "Ts Packet Unknown PID:%d\n", header.Pid());
        return 1;
    }
    if (header.ContinuityCounter() != ((last + 1) & 15)) {
        QZ_LOG(Platform::kLogWarn, "Ts Packet Not continue\n");
        return 1;
    }
    return 0;
}

inline void CTSStream::TakePacket(TsPacketHeader header, const uint8_t* packet, uint32_t at)
{
    m_tables.Continuity(header.Pid()) = int8_t(header.ContinuityCounter());
    if (m_firstPos < 0)
        m_firstPos = at;
    else
        m_endPos = int64_t(at) - 1;
    m_latestPos = at;
    // Most packets carry on the PES in assembly; they need none of the dispatch, and no frame starts in them.
    CTsChnStream* channel = m_tables.Channel(header.Pid());
    m_feeding = channel;
    if (channel && !m_held.Holding() && channel->TakeContinuation(header, packet, m_tables.ProgramTime())) {
        m_pendingPat = -1;
        return;
    }
    DispatchPacket(header, packet, at);
}

int32_t CTSStream::DispatchPacket(TsPacketHeader header, const uint8_t* packet, uint32_t at)
{
    const uint16_t pid = header.Pid();
    if (CTsChnStream* channel = m_tables.Channel(pid)) {
        // The tables may have been read by a time or key-frame probe: what was held goes first.
        if (m_held.Holding())
            ReplayHeld();
        uint64_t position = m_data->GetBasePos() + at;
        if (m_pendingPat >= 0) {
            position = uint64_t(m_pendingPat);
            m_pendingPat = -1;
        }
        m_feeding = channel;
        return channel->InputData(pid, packet, kTsPacketSize, &m_tables.ProgramTime(), position);
    }
    if (pid == 0) {
        m_pendingPat = int64_t(m_data->GetBasePos() + at);
        return m_tables.ParsePAT(packet);
    }
    if (m_tables.IsTablePid(pid)) {
        const int32_t result = m_tables.ParsePMT(packet, pid);
        if (result == 0 && m_held.Holding())
            ReplayHeld();
        return result;
    }
    m_held.Hold(packet, m_data->GetBasePos() + at);
    return 0;
}

void CTSStream::ReplayHeld()
{
    m_replaying = true;
    m_held.Replay([this](const uint8_t* packet, uint64_t position) {
        const uint16_t pid = TsPidOf(packet);
        if (CTsChnStream* channel = m_tables.Channel(pid)) {
            m_feeding = channel;
            channel->InputData(pid, packet, kTsPacketSize, &m_tables.ProgramTime(), position);
        }
    });
    m_replaying = false;
}

int32_t CTSStream::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t position)
{
    if (!m_data)
        return 0;
    m_tables.Describe(frame);
    frame->streamType = QZ_STREAM_TS;
    // The channel gave its bytes to the copies already: the payload stays valid until the next call. The buffer
    // still shows the bytes released by this block's pass.
    if (m_keepWholeFrames && !m_replaying && m_firstPos >= 0 && m_endPos >= m_firstPos &&
        m_endPos + m_released < int64_t(m_data->GetSize())) {
        const uint32_t length = uint32_t(m_endPos - m_firstPos + 1);
        if (const uint8_t* raw = m_data->GetData(uint32_t(m_firstPos) + m_released, length)) {
            frame->frameData = raw;
            frame->frameDataLength = length;
        }
        // The packet that ended this frame starts the next span; at the end of the input nothing is left after it.
        m_firstPos = m_endPos + 1;
    }
    if (!m_sink || frame->bodyLength < 1) {
        QZ_LOG(Platform::kLogWarn, "frameCallBack is empty\n");
        return 0;
    }
    const auto deliver = [this](FrameInfo& out, uint64_t at) { DeliverFrame(out, at); };
    if (frame->frameType == kFrameAudio && m_feeding)
        m_lead.TakeSound(*frame, m_feeding->Pid(), m_feeding->DeliveredPts(), m_feeding->SoundClock(), &m_copies,
                         position, deliver);
    else
        m_lead.TakeOther(*frame, &m_copies, position, deliver);
    return 0;
}

void CTSStream::DeliverFrame(FrameInfo& frame, uint64_t position)
{
    if (frame.frameType == kFrameAudio) {
        frame.frameSeq = uint32_t(++m_audioFrames);
    } else if (frame.frameType == kFrameVideo) {
        frame.frameSeq = uint32_t(++m_videoFrames);
        const int32_t rate = int32_t(m_rates.CalcFrameRate(&frame));
        if (rate > 0)
            frame.frameRate = uint32_t(rate);
        else if (frame.frameRate < 1 || frame.frameRate > 100)
            frame.frameRate = 25;
    }
    m_data->SetFrameOffsets(position, position);
    m_sink->OnFrame(&frame, nullptr, m_callbackValue);
}

uint32_t CTSStream::SetIndexInLogicData(uint32_t parsedTo)
{
    if (!m_data)
        return QZ_BAD_PARAMETER;
    const uint32_t size = m_data->GetSize();
    // The parse loop stops within the data, before a packet whose next sync byte has not come, so the parse
    // position never lies beyond it and "NextParsePos is more than LogicData's Length.\n" has no cause here: a
    // short first input is kept whole until its packets can be taken.
    // Every byte not yet parsed stays, and so does the raw span of the frame in assembly unless it grows too long.
    // The channels' frames in assembly need none of the bytes: their stream offsets are absolute.
    const uint64_t base = m_data->GetBasePos();
    int64_t keep = std::min<int64_t>(parsedTo, size);
    const int64_t from = m_firstPos >= 0 && m_keepWholeFrames ? m_firstPos : keep;
    if (from < keep) {
        if (size - from <= kMaxKeptBytes) {
            keep = from;
        } else {
            QZ_LOG(Platform::kLogWarn, "LogicData Length is more than 5M.\n");
            ResetPositions();
        }
    }
    const int32_t status = m_data->ClearFront(keep);
    if (status != 0) {
        m_nextPos = 0;
        ResetPositions();
        m_expectedBase = base;
        m_expectedClears = m_data->GetClearCount();
        return uint32_t(status);
    }
    const auto shift = [keep](int64_t& position) { position = position >= keep ? position - keep : -1; };
    shift(m_firstPos);
    shift(m_latestPos);
    shift(m_endPos);
    m_released = uint32_t(keep);
    m_nextPos = uint32_t(parsedTo - keep);
    m_expectedBase = base + uint64_t(keep);
    m_expectedClears = m_data->GetClearCount();
    return QZ_OK;
}

uint32_t CTSStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    // A sync byte after the last packet lets the loop take it; the dummy itself is never taken.
    static constexpr std::array<uint8_t, kTsPacketSize> kDummy = {kTsSyncByte};
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    buffer->InputData(kDummy.data(), kTsPacketSize);
    ParseData(buffer, sink);
    // The frames still in assembly end with the input: the first of them to go out takes the packets left, the
    // last one included.
    if (m_latestPos >= 0) {
        const int64_t lastInput = int64_t(buffer->GetSize()) - kTsPacketSize - 1 - m_released;
        m_endPos = std::min<int64_t>(m_latestPos + kTsPacketSize - 1, lastInput);
    }
    for (auto& [pid, channel] : m_tables.Channels()) {
        m_feeding = channel.get();
        if (channel)
            channel->Flush();
    }
    m_feeding = nullptr;
    // Sound that never met a timed PES goes out as it is, in its place among the frames held with it.
    m_lead.End(&m_copies, [this](FrameInfo& out, uint64_t at) { DeliverFrame(out, at); });
    // Input after the end starts afresh: the dummy never reaches a frame.
    const uint32_t size = buffer->GetSize();
    m_expectedBase = buffer->GetBasePos() + size;
    buffer->ClearFront(size);
    m_expectedClears = buffer->GetClearCount();
    m_nextPos = 0;
    ResetPositions();
    return QZ_OK;
}

void CTSStream::Reset()
{
    m_copies.Recycle();
    m_nextPos = 0;
    m_pendingPat = -1;
    m_rates.Reset();
    m_held.Forget();
    m_lead.Reset();
    for (auto& [pid, channel] : m_tables.Channels())
        if (channel)
            channel->Reset();
    ResetPositions();
}

ByteView CTSStream::WholeData(CLogicData* buffer)
{
    const uint32_t size = buffer ? buffer->GetSize() : 0;
    return size ? buffer->View(0, size) : ByteView();
}

uint32_t CTSStream::NextPacket(ByteView data, uint32_t from)
{
    for (uint64_t at = from; at + kTsPacketSize < data.size(); ++at)
        if (data[at] == kTsSyncByte && data[at + kTsPacketSize] == kTsSyncByte)
            return uint32_t(at);
    return kNoPosition;
}

bool CTSStream::ReadTable(const uint8_t* packet, uint16_t pid)
{
    if (pid == 0)
        m_tables.ParsePAT(packet);
    else if (m_tables.IsTablePid(pid))
        m_tables.ParsePMT(packet, pid);
    else
        return false;
    return true;
}

bool CTSStream::ReadFrameTime(CLogicData* buffer, uint32_t* position, uint64_t* milliseconds)
{
    const ByteView data = WholeData(buffer);
    if (data.empty() || !position)
        return false;
    m_data = buffer;
    const uint32_t found = WalkPackets(data, *position, [&](const uint8_t* packet, uint32_t) {
        const TsPacketHeader header = ReadTsPacketHeader(packet);
        if (ReadTable(packet, header.Pid()) || !header.UnitStart() || !m_tables.Channel(header.Pid()))
            return false;
        const ByteView payload = TsPayloadOf(packet);
        pesInfo pes{};
        if (payload.empty() || ParsePESHeader(payload.data(), uint32_t(payload.size()), &pes) != 0)
            return false;
        if (milliseconds)
            *milliseconds = pes.pts / 90;
        return true;
    });
    if (found == kNoPosition)
        return false;
    *position = found;
    return true;
}

bool CTSStream::GetFrameType(CLogicData* buffer, uint32_t position, uint32_t* frameType, uint32_t* subType)
{
    const ByteView data = WholeData(buffer);
    if (data.empty())
        return false;
    m_data = buffer;
    return WalkPackets(data, position, [&](const uint8_t* packet, uint32_t) {
               const uint16_t pid = TsPidOf(packet);
               if (ReadTable(packet, pid))
                   return false;
               CTsChnStream* channel = m_tables.Channel(pid);
               if (!channel || channel->FrameType() != kFrameVideo)
                   return false;
               uint32_t found = kSubUndetermined;
               channel->ProbeFrameType(pid, packet, kTsPacketSize, &found);
               if (found == kSubUndetermined)
                   return false;
               *frameType = kFrameVideo;
               *subType = found;
               return true;
           }) != kNoPosition;
}

bool CTSStream::GetFrameEnd(CLogicData* buffer, uint32_t position, uint32_t* lastByte)
{
    const ByteView data = WholeData(buffer);
    if (data.empty())
        return false;
    return WalkPackets(data, position, [&](const uint8_t* packet, uint32_t at) {
               const TsPacketHeader header = ReadTsPacketHeader(packet);
               CTsChnStream* channel = m_tables.Channel(header.Pid());
               if (!channel || !header.UnitStart() || channel->FrameType() != kFrameVideo)
                   return false;
               // The end reported lies two packets and a byte before the picture's first packet.
               int64_t next = int64_t(at) - 1;
               if (next > 2 * kTsPacketSize)
                   next -= 2 * kTsPacketSize;
               if (next <= int64_t(position) + 10)
                   return false;
               *lastByte = uint32_t(next);
               return true;
           }) != kNoPosition;
}

} // namespace Korvel::Sievra
