/*
 * Cuts buffered program-stream bytes into packs, walks the units of each finished pack and passes
 * audio and video frames to the sink. ParseData finds a pack header, MeasurePack the one after it,
 * ParsePack hands the units to the map, audio or video code, and Release frees what was walked.
 * Video payloads go into m_channel, which answers through OnFrame, where m_packs tells which bytes
 * carried the picture. Buffer positions kept between calls hold only while the buffer stands as
 * Release left it. Flush has to close the input, because a pack counts as complete only when
 * another pack start code follows it.
 */
#include "PSStream.h"

#include "Log.h"
#include "common/ByteReader.h"
#include "common/Scan.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Sievra {

namespace {

constexpr SyncCode kPackCodes[] = {{kPackStartCode}};
constexpr SyncCode kStartCodes[] = {kAnyStartCode};
/// The most that the buffer keeps for the whole frame of the video frame in assembly.
constexpr uint32_t kMaxKeptBytes = 5u << 20;
/// A pack that has not ended after this many bytes is cut at the next pack header.
constexpr uint32_t kMaxPackBytes = 2u << 20;
// The fixed part of an MPEG-2 pack header; the low three bits of its last byte count the stuffing
// bytes that follow.
constexpr uint32_t kPackHeaderSize = 14;
// With fewer bytes than this left in the pack, the audio and video handlers log a warning and step
// over the start code alone.
constexpr uint32_t kMinMediaPes = 16;

// The pack and system header codes lie just below the PES range, which begins at 0x1BC, so they
// need tests of their own.
bool IsValidFollower(uint32_t code)
{
    return code == kPackStartCode || code == kSystemHeaderCode || IsPESStartCode(code);
}

/// The start code of the unit at `at`, and its whole length: 6 and its length field, or 0 when the field is not
/// all there.
struct UnitHead {
    uint32_t code;
    uint32_t whole;
};

// With a length field of 10 the whole is 16. The code can be used even when the whole is 0, since
// callers take `at` from NextStartCode, which vouches for four bytes there.
UnitHead HeadAt(ByteView data, uint32_t at)
{
    ByteReader in(data.subspan(at));
    const uint32_t code = in.U32BE();
    const uint32_t whole = 6u + in.U16BE();
    return {code, in.Ok() ? whole : 0};
}

/// The next start code in bytes from..length-1 of `data`: its offset, or `length`.
uint32_t NextStartCode(const uint8_t* data, uint32_t length, uint32_t from)
{
    const size_t at = FindStartCode(ByteView(data, length), from);
    // A prefix at the very end whose fourth byte has not arrived counts as no start code, which
    // also ends the callers' loops.
    return at == kNotFound || at + 4 > length ? length : uint32_t(at);
}

} // namespace

CPSStream::CPSStream()
{
    // Pictures that the channel completes come back to OnFrame of this object.
    m_channel.SetCallback(this, &m_copies);
}

CPSStream::~CPSStream() = default;

bool CPSStream::IsSyncCode(uint32_t code)
{
    if (code != kPackStartCode)
        return false;
    m_scratchCode = code;
    return true;
}

bool CPSStream::SetParam(const char* name, int32_t value)
{
    if (!name)
        return false;
    if (std::strcmp(name, "drop_frames_before_i") == 0) {
        m_dropBeforeI = value != 0;
        return true;
    }
    if (std::strcmp(name, "auto_detect_video_encode_type") == 0) {
        m_map.autoDetect = value != 0;
        return true;
    }
    return false;
}

void CPSStream::SetInfoCallback(InfoCallback callback, void* user)
{
    CStreamParseBase::SetInfoCallback(callback, user);
    m_map.SetInfoCallback(callback, user);
    m_channel.SetInfoCallback(callback, user);
}

bool CPSStream::ValidFollower(uint32_t position) const
{
    return IsValidFollower(m_data->PeekU32BE(position));
}

uint32_t CPSStream::TrySkipPSHeader(uint32_t start)
{
    const uint32_t size = m_data->GetSize();
    if (uint64_t(start) + kPackHeaderSize > size)
        return 0;
    // A byte 13 of 0xFA gives 2 stuffing bytes, so the header is 16 bytes long.
    const uint64_t end = start + kPackHeaderSize + (m_data->GetByte(start + 13) & 7u);
    if (end > size)
        return 0;
    // A bad follower is only logged here: the header's length is still used, and MeasurePack
    // searches for the next start code from there.
    if (end + 4 <= size && !ValidFollower(uint32_t(end)))
        QZ_LOG(Platform::kLogWarn, "After PS Header is not a Valid ID, MAYBE some wrong in data.\n");
    return uint32_t(end - start);
}

uint32_t CPSStream::TrySkipPESOrSystemHeader(uint32_t at, uint32_t code)
{
    const uint32_t size = m_data->GetSize();
    if (uint64_t(at) + 6 > size)
        return 0;
    uint16_t length = 0;
    m_data->ReadU16BE(at + 4, &length);
    const uint32_t whole = 6u + length;
    // The four extra bytes are the follower's start code. Without them the length field cannot be
    // checked, so the caller waits for more data.
    if (uint64_t(at) + whole + 4 > size)
        return 0;
    if (ValidFollower(at + whole))
        return whole;
    QZ_LOG(Platform::kLogWarn, "After PES(or System header) is not a Valid ID, MAYBE some wrong in data.\n");
    // The mark stays set until the next video PES takes it over as damage or a video frame is
    // delivered.
    m_invalidId = true;
    // A PES length that leads to no valid code is not believed. Stepping 6 bytes lands inside the
    // packet, from where MeasurePack searches for the next start code, so a wrong length cannot
    // jump over good packets.
    return code == kSystemHeaderCode || code == kStreamMapCode ? whole : 6;
}

CPSStream::PackState CPSStream::MeasurePack(uint32_t start, uint32_t* end)
{
    const uint32_t size = m_data->GetSize();
    const uint32_t header = TrySkipPSHeader(start);
    if (header == 0)
        return PackState::NeedMore;
    uint64_t at = uint64_t(start) + header;
    while (at + 4 <= size) {
        const uint32_t code = m_data->PeekU32BE(uint32_t(at));
        if (code == kPackStartCode) {
            *end = uint32_t(at);
            return PackState::Complete;
        }
        if (code == kSystemHeaderCode || IsPESStartCode(code)) {
            const uint32_t step = TrySkipPESOrSystemHeader(uint32_t(at), code);
            if (step == 0)
                return PackState::NeedMore;
            at += step;
            continue;
        }
        // No known unit begins here, so the search resumes one byte on, at any start code rather
        // than only a pack's.
        const uint32_t found = m_data->FindCode(kStartCodes, uint32_t(at + 1));
        if (found == kNoPosition)
            return PackState::NeedMore;
        at = found;
    }
    return PackState::NeedMore;
}

uint32_t CPSStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_data = buffer;
    m_sink = sink;
    m_released = 0;
    BeginParse();
    const uint32_t size = buffer->GetSize();
    // A base position or clear count other than the one Release noted means that the buffer was
    // changed elsewhere. The saved positions would then point at other bytes, so scanning starts
    // over from the front.
    if (buffer->GetBasePos() != m_expectedBase || buffer->GetClearCount() != m_expectedClears || m_resume > size) {
        m_resume = 0;
        m_packs.clear();
    }
    uint32_t at = m_resume;
    for (;;) {
        const uint32_t start = buffer->FindCode(kPackCodes, at);
        if (start == kNoPosition) {
            // The last three bytes may be the beginning of a pack start code split between blocks,
            // so they are scanned again next time. The maximum keeps the scan from moving back
            // behind where it began.
            at = std::max(at, size >= 3 ? size - 3 : 0u);
            break;
        }
        uint32_t end = 0;
        if (MeasurePack(start, &end) == PackState::NeedMore) {
            // The scan stays on this header, and the pack is measured again from its start when
            // more data has come.
            if (size - start <= kMaxPackBytes) {
                at = start;
                break;
            }
            // A pack that does not end is cut at the next pack header, or dropped.
            end = buffer->FindCode(kPackCodes, start + 4);
            if (end == kNoPosition) {
                // Cannot wrap, since more than 2 MiB lie between `start` and the end of the data.
                at = size - 3;
                break;
            }
            m_invalidId = true;
        }
        const uint8_t* pack = buffer->GetData(start, end - start);
        if (!pack) {
            at = start;
            break;
        }
        // Must come before ParsePack: OnFrame can run inside it and takes the last entry for the
        // pack being walked.
        m_packs.push_back({start, end - 1});
        m_packOffset = buffer->GetBasePos() + start;
        ParsePack(pack, end - start);
        // Packs before a video frame begins belong to no frame.
        if (!m_channel.Busy())
            m_packs.clear();
        at = end;
    }
    return Release(at);
}

void CPSStream::ParsePack(const uint8_t* pack, uint32_t length)
{
    // The value returned for a unit is the step past it. The map is read in stream order, so the
    // audio and video tests for later units go by its latest contents.
    WalkPackUnits(pack, length, [&](uint32_t code, uint32_t found) -> uint32_t {
        const uint8_t* unit = pack + found;
        const uint32_t rest = length - found;
        if (code == kStreamMapCode) {
            m_frames.MapRead();
            return m_map.ParsePSMapTable(unit, rest);
        }
        if (m_map.IsAudioStream(code))
            return BuildAndCallBackAudioFrame(unit, rest, code);
        if (m_map.IsVideoStream(code))
            return BuildAndCallBackVideoFrame(unit, rest);
        // Private streams too are stepped over whole.
        return code == kSystemHeaderCode || IsPESStartCode(code) ? GetPESLength(unit, rest) : 1;
    });
}

uint32_t CPSStream::BuildAndCallBackAudioFrame(const uint8_t* pes, uint32_t rest, uint32_t code)
{
    if (!pes || rest < kMinMediaPes || !m_data) {
        QZ_LOG(Platform::kLogWarn, "PES Audio must more than %d bytes, actual:%d.\n", kMinMediaPes, rest);
        return 4;
    }
    m_frames.CountAudioTrack(code);
    PESPayloadInfo payload{};
    const uint32_t consumed = CPESParser::GetPayloadWithParse(pes, rest, &payload, nullptr);
    // While frames before the first key picture are dropped, sound is dropped with them, but its
    // track has already been counted.
    if (!payload.payload || (m_dropBeforeI && !m_keySeen))
        return consumed;
    FrameInfo frame{};
    m_frames.BuildAudioFrame(&frame, pes, rest, payload);
    m_frames.DeliverAudioFrame(frame, &m_copies, m_packOffset,
                               [this](FrameInfo& sound, uint64_t at) { SendFrame(sound, at); });
    return consumed;
}

uint32_t CPSStream::BuildAndCallBackVideoFrame(const uint8_t* pes, uint32_t rest)
{
    if (!pes || rest < kMinMediaPes) {
        QZ_LOG(Platform::kLogWarn, "PES Video must more than %d bytes, actual:%d.\n", kMinMediaPes, rest);
        return 4;
    }
    m_videoSeen = true;
    PESPayloadInfo payload{};
    const uint32_t consumed = CPESParser::GetPayloadWithParse(pes, rest, &payload, nullptr);
    // MeasurePack went through the whole pack before this walk, so a broken length found there is
    // charged to the first video PES handled afterwards, and to that one only.
    if (m_invalidId) {
        payload.damaged = 1;
        m_invalidId = false;
    }
    int64_t packetPts = -1;
    if (!payload.payload || payload.length == 0 || !m_frames.TakeVideoPes(pes, rest, payload, &packetPts))
        return consumed;
    // May run OnFrame before it returns, when this payload begins the next picture.
    m_channel.InputData(&payload, packetPts);
    return consumed;
}

int32_t CPSStream::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, uint64_t)
{
    if (!frame || frame->streamType != kStreamFromPsChannel || !m_data)
        return 0;
    frame->frameData = nullptr;
    frame->frameDataLength = 0;
    // The frame begins in the first of its packs, also when it ends in that same pack and so owns no pack whole.
    uint64_t at = m_packOffset;
    if (!m_packs.empty()) {
        // Both ends are copied, because the list is overwritten below while `last` is still
        // needed.
        const PackRange first = m_packs.front();
        const PackRange last = m_packs.back();
        // The buffer still shows the bytes released by this block's pass.
        const uint32_t from = first.start + m_released;
        at = m_data->GetBasePos() + from;
        // The packs before the one that began the next frame; that one stays for the next frame. At the end the
        // last frame takes all that are left.
        if (const uint32_t length = m_flushing ? last.end + 1 - first.start : last.start - first.start) {
            // With packs starting at 0, 2048 and 4096, a frame ended by the third gets bytes 0 to
            // 4095. While flushing, with the third ending at 6143, it gets all 6144. If the buffer
            // cannot supply the span, the frame goes out without data and with length 0.
            frame->frameData = m_data->GetData(from, length);
            frame->frameDataLength = frame->frameData ? length : 0;
        }
        m_packs.assign(1, last);
    }
    DeliverFrame(frame, at);
    return 0;
}

void CPSStream::DeliverFrame(FrameInfo* frame, uint64_t at)
{
    // Noted before the drop test, so that the first key picture is itself delivered.
    if (frame->subType == kSubKey)
        m_keySeen = true;
    if (m_dropBeforeI && !m_keySeen)
        return;
    m_frames.DateVideoFrame(frame, m_channel.HandedPts(), m_invalidId);
    m_frames.DeliverVideoFrame(*frame, &m_copies, at,
                               [this](FrameInfo& picture, uint64_t from) { SendFrame(picture, from); });
    m_invalidId = false;
    m_frames.VideoFrameDone(*frame);
}

void CPSStream::SendFrame(FrameInfo& frame, uint64_t at)
{
    // A frame that waited with sound goes out after later packs were walked: its place came with it.
    m_data->SetFrameOffsets(at, at);
    m_sink->OnFrame(&frame, nullptr, m_callbackValue);
}

uint32_t CPSStream::Release(uint32_t scannedTo)
{
    if (!m_data)
        return 17;
    const uint32_t size = m_data->GetSize();
    int64_t keep = std::min(scannedTo, size);
    if (!m_packs.empty()) {
        // Bytes from the first pack of the unfinished picture on are held back for OnFrame. Past 5
        // MiB the list is given up instead, so a picture that never ends cannot make the buffer
        // grow without limit.
        if (size - m_packs.front().start <= kMaxKeptBytes) {
            keep = std::min<int64_t>(keep, m_packs.front().start);
        } else {
            QZ_LOG(Platform::kLogWarn, "LogicData Length is more than 5M.\n");
            m_packs.clear();
        }
    }
    const uint64_t base = m_data->GetBasePos();
    const int32_t status = m_data->ClearFront(keep);
    // When the buffer refuses to release, no saved position is kept and the next call scans from
    // the front.
    if (status != 0) {
        m_resume = 0;
        m_packs.clear();
        m_expectedBase = base;
        m_expectedClears = m_data->GetClearCount();
        return uint32_t(status);
    }
    // Positions now count from after the released bytes. `keep` is at most the first pack's start,
    // so none goes below zero: with 4096 released, a pack at 6144 moves to 2048.
    for (PackRange& pack : m_packs) {
        pack.start -= uint32_t(keep);
        pack.end -= uint32_t(keep);
    }
    m_resume = scannedTo - uint32_t(keep);
    // Lets OnFrame, when Flush calls it after this pass, add the released bytes back to the
    // shifted positions.
    m_released = uint32_t(keep);
    m_expectedBase = base + uint64_t(keep);
    m_expectedClears = m_data->GetClearCount();
    return 0;
}

uint32_t CPSStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    static constexpr uint8_t kPackEnd[] = {0x00, 0x00, 0x01, 0xBA};
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    // MeasurePack completes a pack only at a following pack start code, so a bare one is appended
    // to close the last pack.
    buffer->InputData(kPackEnd, sizeof kPackEnd);
    ParseData(buffer, sink);
    m_frames.EndOfInput();
    if (m_map.videoEncodeType < kFirstPrivateEncodeType) {
        // Tells OnFrame that no later pack began a new frame, so the last pack belongs to this one
        // too.
        m_flushing = true;
        m_channel.Flush();
        m_flushing = false;
    }
    // Sound that never met a timed PES goes out as it is, in its place among the frames held with it.
    m_frames.EndOfSound(&m_copies, [this](FrameInfo& frame, uint64_t at) { SendFrame(frame, at); });
    // Input after the end starts afresh: the marker never reaches a frame.
    const uint32_t size = buffer->GetSize();
    // Set to where the buffer will stand once everything is cleared, so that the next ParseData
    // finds its expectations met.
    m_expectedBase = buffer->GetBasePos() + size;
    buffer->ClearFront(size);
    m_expectedClears = buffer->GetClearCount();
    m_resume = 0;
    m_packs.clear();
    return QZ_OK;
}

// Drops the state tied to the stream position. The SetParam choice to drop frames and m_keySeen
// are left alone here, so a key picture seen earlier still counts.
void CPSStream::Reset()
{
    m_copies.Recycle();
    m_packs.clear();
    m_resume = 0;
    m_channel.Reset();
    m_rates.Reset();
    m_frames.Repositioned();
}

int32_t CPSStream::ExtractESFromPS(const uint8_t* data, uint32_t length, CLinearBuffer* out)
{
    if (!data || length < 7 || !out)
        return -1;
    const ByteView bytes(data, length);
    // Payloads are appended in stream order, sound and video interleaved, with nothing to mark
    // where one ends.
    for (size_t at = FindSyncCode(bytes, kAnyStartCode); at != kNotFound;) {
        ByteReader unit(bytes.subspan(at));
        const uint32_t code = unit.U32BE();
        const uint16_t packetLength = unit.U16BE();
        size_t next = at + 1;
        // Stepped over by length, so that bytes inside them are not taken for start codes: a
        // length field of 16 moves on by 22.
        if (code == kSystemHeaderCode || code == kStreamMapCode || code == kPaddingStreamCode) {
            if (!unit.Ok())
                break;
            next = at + 6 + packetLength;
        } else if (code == kPrivateStream1Code || code == kPrivateStream2Code || code == 0x1C0 || code == 0x1E0) {
            unit.Skip(3); // the flags and the header data length
            if (!unit.Ok())
                break;
            ByteView payload;
            const uint32_t total =
                CPESParser::GetPESPayloadInfo(bytes.subspan(at).data(), length - uint32_t(at), &payload);
            if (!payload.empty())
                out->Append(payload.data(), uint32_t(payload.size()));
            // An unreadable packet reports 0; stepping at least over its start code keeps the loop
            // moving.
            next = at + std::max(total, 4u);
        }
        at = FindSyncCode(bytes, kAnyStartCode, next);
    }
    return 0;
}

bool CPSStream::ReadFrameTime(CLogicData* buffer, uint32_t* position, uint64_t* milliseconds)
{
    const uint32_t size = buffer ? buffer->GetSize() : 0;
    const uint8_t* data = size ? buffer->GetData(0, size) : nullptr;
    if (!data || !position)
        return false;
    const ByteView bytes(data, size);
    // Starts at the front of the buffer whatever `*position` holds, and moves one byte at a time
    // past codes that give no time.
    for (uint32_t at = NextStartCode(data, size, 0); at < size; at = NextStartCode(data, size, at + 1)) {
        const uint32_t code = HeadAt(bytes, at).code;
        uint64_t pts = 0;
        if ((m_map.IsAudioStream(code) || m_map.IsVideoStream(code)) &&
            CPESParser::GetPTS(data + at, size - at, &pts)) {
            // PTS ticks run at 90 kHz, so 900000 becomes 10000 ms.
            if (milliseconds)
                *milliseconds = pts / 90;
            *position = at;
            return true;
        }
    }
    return false;
}

bool CPSStream::GetFrameEnd(CLogicData* buffer, uint32_t position, uint32_t* lastByte)
{
    const uint32_t size = buffer ? buffer->GetSize() : 0;
    const uint8_t* data = size ? buffer->GetData(0, size) : nullptr;
    if (!data)
        return false;
    const ByteView bytes(data, size);
    for (uint32_t at = NextStartCode(data, size, position); at < size;) {
        const UnitHead head = HeadAt(bytes, at);
        const uint32_t code = head.code;
        // A pack header at `position` or up to ten bytes after it is not taken as the end. From
        // position 0, a next pack at 2048 gives 2047 as the last byte.
        if (code == kPackStartCode && at > position + 10) {
            // The pack ends before the next one's header, which the scan takes next.
            *lastByte = at - 1;
            return true;
        }
        if (code == kStreamMapCode)
            at += head.whole ? head.whole : 4u;
        else if (IsPESStartCode(code))
            at += GetPESLength(data + at, size - at);
        else
            ++at;
        at = NextStartCode(data, size, at);
    }
    return false;
}

bool CPSStream::GetFrameType(CLogicData* buffer, uint32_t position, uint32_t* frameType, uint32_t* subType)
{
    const uint32_t size = buffer ? buffer->GetSize() : 0;
    const uint8_t* data = size ? buffer->GetData(0, size) : nullptr;
    if (!data)
        return false;
    // A pack whose video payloads hold no start code only continues the picture before it: it begins no frame,
    // and a seek that took the type of the next picture for it would start reading inside that picture. A pack
    // that begins a frame may still end before the frame's first slice (parameter sets at its end): the type is
    // then that of the slice in the packs after it.
    bool begins = false;
    const ByteView bytes(data, size);
    for (uint32_t at = NextStartCode(data, size, position); at < size;) {
        const uint32_t code = HeadAt(bytes, at).code;
        uint32_t step = 1;
        // The next pack came before any video start code, so type 0 is reported and `*subType` is
        // left unwritten. Once a frame has begun, the scan runs on through later packs.
        if (code == kPackStartCode && at > position && !begins) {
            *frameType = 0;
            return true;
        }
        if (code == kStreamMapCode) {
            // Updates the same map that parsing uses, so the video test and codec below follow it.
            step = m_map.ParsePSMapTable(data + at, size - at);
        } else if (m_map.IsVideoStream(code)) {
            // The channel must have the mapped codec in force before its parser is asked for the
            // picture type.
            if (m_channel.CheckEncodeType(m_map.videoEncodeType) == 0)
                m_channel.SetEncodeType(m_map.videoEncodeType);
            m_channel.ApplyPendingChange();
            PESPayloadInfo payload{};
            step = CPESParser::GetPayloadWithParse(data + at, size - at, &payload, nullptr);
            if (payload.payload && payload.length > 0 && m_channel.GetESParser()) {
                begins = begins || FindStartCode(ByteView(payload.payload, payload.length)) != kNotFound;
                const int32_t kind = m_channel.GetESParser()->GetFrameType(payload.payload, payload.length);
                // Undetermined means that this payload does not settle the type, so the next video
                // payload is tried.
                if (kind != kPictureUndetermined) {
                    *frameType = kFrameVideo;
                    *subType = uint32_t(kind);
                    return true;
                }
            }
        } else if (IsPESStartCode(code)) {
            step = GetPESLength(data + at, size - at);
        }
        at = NextStartCode(data, size, at + step);
    }
    // The data ended before the type was settled; neither output was written.
    return false;
}

} // namespace Korvel::Sievra
