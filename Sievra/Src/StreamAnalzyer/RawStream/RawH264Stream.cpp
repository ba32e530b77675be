#include "RawH264Stream.h"

#include "Log.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {

/// Enough of a unit for its header: a slice header, or a whole sequence parameter set.
constexpr uint32_t kSliceHeaderRead = 96;
constexpr uint32_t kSpsRead = 1536;

constexpr SyncCode kStartCodes[] = {kAnyStartCode};

/// Units that never take part in framing: unspecified, reserved, and the extension units.
bool IsPassedOver(uint8_t type)
{
    return type == 0 || (type >= 14 && type <= 18) || type >= 20;
}

} // namespace

void CRawH264Stream::ResetScan()
{
    m_scan = Scan{};
    m_sliceTypes.clear();
    m_units.Clear();
}

void CRawH264Stream::Reset()
{
    m_helper.Reset();
    m_width = m_height = m_frameRate = m_codedWidth = m_codedHeight = 0;
    m_pictures = 0;
    m_reordered = false;
    m_parser.ForgetOrder();
    ResetScan();
}

uint32_t CRawH264Stream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    // Positions kept from the last call mean the same bytes only if the buffer still starts where the last cut
    // left it.
    if (buffer->GetBasePos() != m_expectedBase || buffer->GetClearCount() != m_expectedClears)
        ResetScan();
    const uint32_t total = buffer->GetSize();
    if (m_scan.resume > total) {
        QZ_LOG(Platform::kLogWarn, "m_nCurParseIndex >= logicDataSize ! It's impossible!\n");
        ResetScan();
    }
    m_sink = sink;
    BeginParse();
    m_units.ReleaseTables();

    uint32_t at = m_scan.resume;
    for (;;) {
        const uint32_t code = buffer->FindCode(kStartCodes, at); // 00 00 01 and the unit's header
        if (code == kNoPosition) {
            at = std::max(at, total >= 3 ? total - 3 : 0u);
            break;
        }
        if (uint64_t(code) + 5 > total) {
            // The header and the byte after it decide; wait for them.
            at = code;
            break;
        }
        m_units.Add(code);
        const uint32_t start = code > 0 && buffer->GetByte(code - 1) == 0 ? code - 1 : code;
        const uint8_t header = buffer->GetByte(code + 3);
        const uint8_t type = header & 0x1F;
        const bool firstMbZero = (buffer->GetByte(code + 4) & 0x80) != 0;
        at = code + 3;
        if (IsPassedOver(type) || !m_parser.IsValidNalHeader(&header, 1))
            continue;
        if (!m_scan.started) {
            if (type == kNalSps || type == kNalIdrSlice) {
                m_scan.started = true;
                m_scan.frameStart = m_scan.nalStart = start;
                m_scan.previousType = type;
            }
            continue;
        }
        FinishUnit(buffer, start, type, firstMbZero);
        m_scan.previousType = type;
    }
    EndParse();

    // Keep the pending frame; before the first picture, only the byte before the next candidate, which tells a
    // four-byte start code.
    const uint32_t cut = m_scan.started ? m_scan.frameStart : (at > 0 ? at - 1 : 0);
    const uint64_t base = buffer->GetBasePos();
    buffer->ClearFront(cut);
    m_units.Cut(cut);
    m_scan.resume = at - cut;
    m_scan.nalStart -= m_scan.started ? cut : m_scan.nalStart;
    m_scan.sliceStart = m_scan.sliceSeen ? m_scan.sliceStart - cut : 0;
    m_scan.frameStart = 0;
    m_expectedBase = base + cut;
    m_expectedClears = buffer->GetClearCount();
    return QZ_OK;
}

void CRawH264Stream::FinishUnit(CLogicData* buffer, uint32_t current, uint8_t type, bool firstMbZero)
{
    Scan& scan = m_scan;
    const uint32_t length = current - scan.nalStart;
    switch (scan.previousType) {
    case kNalSps: {
        const uint32_t read = std::min(length, kSpsRead);
        const uint8_t* sps = buffer->GetData(scan.nalStart, read);
        H264SpsInfo info;
        if (!sps)
            QZ_LOG(Platform::kLogWarn, "pSPS is NULL, Something is wrong!\n");
        else if (m_parser.ParseSPS(sps, read, &info) == 0) {
            m_width = info.width;
            m_height = info.height;
            m_codedWidth = info.codedWidth;
            m_codedHeight = info.codedHeight;
            m_frameRate = info.frameRate ? info.frameRate : 25;
        }
        scan.nalStart = current;
        return;
    }
    case kNalSlice:
    case kNalIdrSlice: FinishSlice(buffer, current); break;
    default:
        if (!scan.sliceSeen) {
            scan.nalStart = current;
            return;
        }
        break;
    }

    const auto endFrame = [&scan, current] {
        scan.accumulatedStructure = 0;
        scan.frameStart = scan.nalStart = current;
        scan.repeat = scan.frameNumChanged = scan.sliceSeen = false;
    };
    if (type == kNalSei || type == kNalSps || type == kNalPps || type == kNalDelimiter) {
        DeliverFrame(buffer, scan.frameStart, current, kFrameUsable);
        endFrame();
    } else if ((type == kNalSlice || type == kNalIdrSlice) && firstMbZero) {
        if ((scan.accumulatedStructure | scan.lastStructure) == 3 && !scan.frameNumChanged) {
            DeliverFrame(buffer, scan.frameStart, current, kFrameUsable);
            endFrame();
        } else if (scan.accumulatedStructure == 0 || (!scan.repeat && !scan.frameNumChanged) ||
                   scan.sliceStart <= scan.frameStart) {
            // The first field of a pair waits for its partner.
            scan.accumulatedStructure |= scan.lastStructure;
            scan.nalStart = current;
        } else {
            // A field without its partner goes alone.
            DeliverFrame(buffer, scan.frameStart, scan.sliceStart, kInvalidShort);
            scan.accumulatedStructure = scan.lastStructure;
            scan.frameStart = scan.sliceStart;
            scan.nalStart = current;
            scan.repeat = scan.frameNumChanged = false;
        }
    } else {
        scan.nalStart = current;
    }
}

void CRawH264Stream::FinishSlice(CLogicData* buffer, uint32_t current)
{
    Scan& scan = m_scan;
    scan.sliceSeen = true;
    scan.sliceStart = scan.nalStart;
    const uint32_t read = std::min(current - scan.nalStart, kSliceHeaderRead);
    const uint8_t* unit = buffer->GetData(scan.nalStart, read);
    H264SliceInfo slice;
    if (!unit) {
        QZ_LOG(Platform::kLogWarn, "pSlice is NULL, Something is wrong!\n");
        return;
    }
    if (m_parser.ParseSliceHeader(unit, read, &slice) == 0) {
        m_sliceTypes.push_back(slice.sliceType);
        if (slice.firstMb == 0)
            m_parser.CountOrder(slice);
    } else {
        m_parser.CountOrder(H264SliceInfo{});
        // Taken as a frame with the last frame_num: it neither pairs nor splits, and is never a key frame.
        slice.pictureStructure = 3;
        slice.frameNum = scan.lastFrameNum;
    }
    scan.repeat = slice.pictureStructure == scan.accumulatedStructure ||
                  (slice.pictureStructure == 3 && (scan.accumulatedStructure == 1 || scan.accumulatedStructure == 2));
    scan.frameNumChanged = scan.accumulatedStructure != 0 && slice.frameNum != scan.lastFrameNum;
    scan.lastStructure = slice.pictureStructure;
    scan.lastFrameNum = slice.frameNum;
}

void CRawH264Stream::DeliverFrame(CLogicData* buffer, uint32_t start, uint32_t end, uint32_t validity)
{
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};
    m_units.Take(buffer, start, end, &frame);
    frame.frameDataLength = frame.bodyLength = end - start;
    frame.valid = validity;
    if (!BuildFrame(buffer, start, &frame, &ext))
        return;
    buffer->SetFramePos(start, start);
    Deliver(&frame, nullptr);
}

bool CRawH264Stream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint8_t* data = buffer->GetData(position, frame->frameDataLength);
    if (!data)
        return false;
    frame->frameData = frame->body = data;
    frame->frameType = kFrameVideo;
    frame->encodeType = kEncodeH264B;
    frame->streamType = QZ_STREAM_H264;
    frame->deinterlace = 2;
    frame->frameSeq = m_helper.GetNextVideoSeq();
    const auto any = [this](std::initializer_list<uint32_t> types) {
        return std::any_of(m_sliceTypes.begin(), m_sliceTypes.end(), [types](uint32_t sliceType) {
            return std::find(types.begin(), types.end(), sliceType) != types.end();
        });
    };
    frame->subType = any({2, 4, 7, 9}) ? kSubKey : any({1, 6}) ? kSubBidirectional : kSubPredicted;
    m_sliceTypes.clear();
    frame->width = m_width;
    frame->height = m_height;
    frame->codedWidth = m_codedWidth;
    frame->codedHeight = m_codedHeight;
    frame->frameRate = m_frameRate ? m_frameRate : 25;
    // The stream carries no times: pictures are decoded a frame apart, and left to the frame rate while each is
    // shown where it is decoded. B pictures give them presentation times from their order count.
    const double step = 1000.0 / double(frame->frameRate);
    const double decoded = double(m_pictures++) * step;
    const double shown = m_parser.PresentationTime(decoded, step);
    m_reordered = m_reordered || shown != decoded;
    if (m_reordered)
        frame->timestamp = uint32_t(shown + 0.5);
    return true;
}

uint32_t CRawH264Stream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    // The start of a sequence parameter set ends any pending picture. The buffer borrows it.
    static constexpr uint8_t kEndMarker[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x4D};
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    buffer->InputData(kEndMarker, sizeof kEndMarker);
    ParseData(buffer, sink);
    // Nothing after the marker belongs to a picture: input that follows starts a stream afresh, and the marker
    // never reaches one of its frames.
    const uint64_t base = buffer->GetBasePos();
    const uint32_t size = buffer->GetSize();
    buffer->ClearFront(size);
    ResetScan();
    m_expectedBase = base + size;
    m_expectedClears = buffer->GetClearCount();
    return QZ_OK;
}

} // namespace Korvel::Sievra
