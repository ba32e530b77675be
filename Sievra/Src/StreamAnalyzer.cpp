#include "StreamAnalyzer.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {

/// The first position at or after `from` whose four bytes pass `test`, one position at a time: the way of formats
/// that list no codes.
template <typename Test>
uint32_t ScanEachPosition(CLogicData* buffer, uint32_t from, uint32_t size, Test test)
{
    if (uint64_t(from) + 4 > size)
        return kNoPosition;
    uint32_t code = buffer->PeekU32BE(from);
    for (uint32_t at = from;; ++at) {
        if (test(code))
            return at;
        if (uint64_t(at) + 5 > size)
            return kNoPosition;
        code = code << 8 | buffer->GetByte(at + 4);
    }
}

/// Keeps the bytes from `position` on; a position below 0 keeps everything.
uint32_t Cut(CLogicData* buffer, int64_t position)
{
    return uint32_t(buffer->ClearFront(std::max<int64_t>(position, 0)));
}

/// Where the body begins within the whole frame; 0 when the format put the body elsewhere (a decrypted or
/// reassembled copy), so that the stream position is the frame's own.
uint32_t BodyOffset(const FrameInfo& frame)
{
    const auto whole = reinterpret_cast<uintptr_t>(frame.frameData);
    const auto body = reinterpret_cast<uintptr_t>(frame.body);
    return body >= whole && body - whole <= frame.frameDataLength ? uint32_t(body - whole) : 0;
}

/// The first position whose code no scan has examined yet: codes need four bytes, so at most the last three.
int64_t Unscanned(uint32_t scannedFrom, uint32_t size)
{
    return std::max<int64_t>(scannedFrom, int64_t(size) - 3);
}

} // namespace

uint32_t CStreamParseBase::NextSyncCode(CLogicData* buffer, uint32_t from, uint32_t size)
{
    const std::span<const SyncCode> codes = SyncCodes();
    if (codes.empty())
        return ScanEachPosition(buffer, from, size, [this](uint32_t code) { return IsSyncCode(code); });
    for (uint32_t at = buffer->FindCode(codes, from); at != kNoPosition; at = buffer->FindCode(codes, at + 1)) {
        if (IsSyncCode(buffer->PeekU32BE(at)))
            return at;
    }
    return kNoPosition;
}

uint32_t CStreamParseBase::NextBoundaryCode(CLogicData* buffer, uint32_t from, uint32_t size)
{
    const std::span<const SyncCode> codes = BoundaryCodes();
    if (codes.empty())
        return ScanEachPosition(buffer, from, size, [this](uint32_t code) { return IsFrameBoundary(code); });
    for (uint32_t at = buffer->FindCode(codes, from); at != kNoPosition; at = buffer->FindCode(codes, at + 1)) {
        if (IsFrameBoundary(buffer->PeekU32BE(at)))
            return at;
    }
    return kNoPosition;
}

uint32_t CStreamParseBase::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    m_sink = sink;
    const uint32_t size = buffer->GetSize();
    const bool tailScan = uint32_t(m_callbackValue) == kTailScanPass;
    BeginParse();
    // A live source hands over a large frame in many small blocks: the frame is looked at again only once all of
    // it can be there.
    if (!tailScan && StillAwaited(buffer, size)) {
        EndParse();
        return Cut(buffer, 0);
    }
    m_awaited.buffer = nullptr;
    uint32_t scan = 0;
    for (;;) {
        const uint32_t start = NextSyncCode(buffer, scan, size);
        if (start == kNoPosition)
            break;
        FrameInfo frame{};
        ExtKVAVIFrameInfo ext{};
        if (!BuildFrame(buffer, start, &frame, &ext)) {
            EndParse();
            return Cut(buffer, start);
        }
        if (tailScan) {
            // Every sync position counts, also inside frames.
            buffer->SetFramePos(start, start);
            Deliver(&frame, &ext);
            scan = start + 1;
            continue;
        }
        if (frame.valid == kParseCheck)
            CheckFrame(buffer, start, &frame, &ext);
        if (frame.valid == kParseSearch) {
            if (!FindFrameEnd(buffer, start, &frame)) {
                EndParse();
                return Cut(buffer, start);
            }
            const uint8_t* data = buffer->GetData(start, frame.frameDataLength);
            frame.frameData = data;
            frame.body = data;
        }
        const uint32_t length = frame.frameDataLength;
        if (uint64_t(start) + length > size) {
            // The format knows the length but not all of the bytes are there yet.
            EndParse();
            return Cut(buffer, start);
        }
        // Always forward, also past a frame too short to hold its own sync code.
        scan = start + std::max(length, 1u);
        if (!frame.frameData || length == 0)
            continue;
        buffer->SetFramePos(start + BodyOffset(frame), start);
        if (frame.frameType == kFrameVideo && frame.encodeType == kEncodeSvacB)
            PostProcessFrame(&frame, 0);
        Deliver(&frame, &ext);
    }
    EndParse();
    return Cut(buffer, Unscanned(scan, size));
}

void CStreamParseBase::AwaitFrame(const CLogicData* buffer, uint32_t position, uint32_t length, uint32_t extra)
{
    const uint64_t start = buffer->GetBasePos() + position;
    m_awaited = {buffer, buffer->GetClearCount(), start, start + length, extra};
}

bool CStreamParseBase::StillAwaited(CLogicData* buffer, uint32_t size)
{
    const AwaitedFrame& awaited = m_awaited;
    if (awaited.buffer != buffer || awaited.clearCount != buffer->GetClearCount() ||
        awaited.start != buffer->GetBasePos() || size >= awaited.end - awaited.start)
        return false;
    m_bytesNeeded = uint32_t(awaited.end - awaited.start - size) + awaited.extra;
    return true;
}

bool CStreamParseBase::FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    if (!buffer || !frame)
        return false;
    const uint32_t size = buffer->GetSize();
    const uint64_t base = buffer->GetBasePos();
    uint32_t from = position + 1;
    if (m_resume.valid && m_resume.clearCount == buffer->GetClearCount() && m_resume.frameStart == base + position &&
        m_resume.searchedTo > base + from)
        from = uint32_t(m_resume.searchedTo - base);
    m_resume.valid = false;
    const uint32_t boundary = NextBoundaryCode(buffer, from, size);
    if (boundary == kNoPosition) {
        m_resume = {true, buffer->GetClearCount(), base + position, base + uint64_t(Unscanned(from, size))};
        return false;
    }
    CalcFrameLen(position, buffer->PeekU32BE(boundary), boundary + 3, frame);
    return true;
}

uint32_t CStreamParseBase::CalcFrameLen(uint32_t start, uint32_t boundaryCode, uint32_t end, FrameInfo* frame)
{
    (void)boundaryCode;
    const uint32_t length = end - 3 - start;
    frame->frameDataLength = length;
    frame->bodyLength = length;
    return length;
}

void CStreamParseBase::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (m_sink)
        m_sink->OnFrame(frame, ext, m_callbackValue);
}

uint32_t CStreamParseBase::SetKey(uint32_t keyType, const uint8_t* key, uint32_t length)
{
    (void)keyType, (void)key, (void)length;
    return 0;
}

bool CStreamParseBase::GetFrameTime(CLogicData* buffer, uint64_t* milliseconds)
{
    if (!buffer)
        return false;
    const uint32_t size = buffer->GetSize();
    uint32_t at = ScanEachPosition(buffer, 0, size, [this](uint32_t code) { return IsFrameHeader(code); });
    if (at == kNoPosition) {
        Cut(buffer, int64_t(size) - 3);
        return false;
    }
    if (ReadFrameTime(buffer, &at, milliseconds)) {
        buffer->SetFramePos(at, at);
        return true;
    }
    Cut(buffer, at);
    return false;
}

bool CStreamParseBase::ScanKeyFrame(CLogicData* buffer, bool stopAtFirst)
{
    if (!buffer)
        return false;
    const uint32_t size = buffer->GetSize();
    int64_t lastSync = 0;
    uint32_t from = 0;
    for (;;) {
        const uint32_t at = ScanEachPosition(buffer, from, size, [this](uint32_t code) { return IsFrameHeader(code); });
        if (at == kNoPosition)
            break;
        lastSync = at;
        uint32_t frameType = 0;
        uint32_t subType = 0;
        if (!GetFrameType(buffer, at, &frameType, &subType)) {
            Cut(buffer, lastSync - 3);
            return false;
        }
        if (frameType == kFrameVideo && (IsKeyOrJpegSubType(subType) || subType == kSubPredictedB)) {
            m_keyFrames.push_back({at, subType});
            if (stopAtFirst && IsKeyOrJpegSubType(subType))
                return true;
        }
        uint32_t lastByte = at + 1;
        if (!GetFrameEnd(buffer, at, &lastByte)) {
            Cut(buffer, lastSync - 3);
            return false;
        }
        // A frame end before its header would scan the same bytes again. The scan goes on with the four real
        // bytes after the frame: codes made up with zeros in front of them would put a header inside the frame.
        from = std::max(lastByte + 1, at + 1);
    }
    Cut(buffer, lastSync - 3);
    return false;
}

bool CStreamParseBase::GetKeyFrameInfo(uint64_t* entry)
{
    if (m_keyFrames.empty() || !entry)
        return false;
    const KeyFrameEntry front = m_keyFrames.front();
    m_keyFrames.pop_front();
    *entry = uint64_t(front.subType) << 32 | front.position;
    return true;
}

void CFrameHelper::FillFrameInfo(FrameInfo* frame)
{
    if (!frame)
        return;
    if (frame->frameType == kFrameVideo && frame->subType == kSubKey) {
        if (int32_t(frame->frameRate) < 1)
            frame->frameRate = 25;
        m_lastKeyFrame = *frame;
        return;
    }
    const FrameInfo& key = m_lastKeyFrame;
    frame->encodeType = key.encodeType;
    frame->frameRate = key.frameRate;
    frame->deinterlace = key.deinterlace;
    CopyPictureDescription(key, frame);
}

void CFrameHelper::Reset()
{
    m_videoSeq = 0;
    m_audioSeq = 0;
    m_lastKeyFrame = FrameInfo{};
}

} // namespace Korvel::Sievra
