/*
 * Cuts raw SVAC into pictures and Motion JPEG into images. For SVAC, ParseData walks the start
 * codes itself: each new code completes the unit before it, FinishUnit decides whether a picture
 * ended there, and Emit builds and delivers it. Keep then cuts the buffer at the pending frame and
 * recounts the scan state from that point. The Motion JPEG class leaves the walk to its base class
 * and notes in m_pending which image still lacks an end. Both Flush methods take the end of the
 * buffer as the end of the last picture.
 */
#include "RawSvacStream.h"

#include "ESParse/JPEGESParser.h"

namespace Korvel::Sievra {

namespace {

constexpr SyncCode kStartCodes[] = {kAnyStartCode};
// The start of image and the marker of the segment that follows it: APP0 in JFIF files, but older encoders and
// many cameras begin with another segment.
constexpr SyncCode kImageStart[] = {{0xFFD8FF00, 0xFFFFFF00}};

// The search pattern leaves the fourth byte open, so this test decides whether that byte is a
// segment marker.
bool IsImageStart(uint32_t code)
{
    return (code & 0xFFFFFF00u) == 0xFFD8FF00u && IsJpegSegmentMarker(uint8_t(code));
}

/// A slice or sequence header is read from at most this many bytes.
constexpr uint32_t kHeaderRead = 256;

constexpr uint8_t kNothing[1] = {};

} // namespace

uint32_t CRawSvacStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    // The scan positions count from the buffer's first retained byte. If the base or the clear
    // count is not what the last call left, they would point at other bytes, so the walk starts
    // over.
    if (buffer->GetBasePos() != m_expectedBase || buffer->GetClearCount() != m_expectedClears ||
        m_scan.resume > buffer->GetSize())
        m_scan = Scan{};
    m_sink = sink;
    BeginParse();
    const uint32_t total = buffer->GetSize();
    uint32_t at = m_scan.resume;
    for (;;) {
        const uint32_t code = buffer->FindCode(kStartCodes, at);
        if (code == kNoPosition) {
            // The last three bytes may be the beginning of a start code, so the next call searches
            // them again.
            at = std::max(at, total >= 3 ? total - 3 : 0u);
            break;
        }
        // The type byte has not arrived yet; the next call finds this code again and reads it
        // then.
        if (uint64_t(code) + 4 > total) {
            at = code;
            break;
        }
        // A zero before 00 00 01 belongs to this unit, not to the one before: with the code at 10
        // and a zero at 9, the unit starts at 9.
        const uint32_t start = code > 0 && buffer->GetByte(code - 1) == 0 ? code - 1 : code;
        const uint8_t type = SvacUnitTypeOf(buffer->GetByte(code + 3));
        at = code + 3;
        // The first start code completes nothing; bytes before it fall outside the first frame.
        if (!m_scan.started) {
            m_scan.started = true;
            m_scan.frameStart = m_scan.unitStart = start;
            m_scan.unitType = type;
            m_scan.structure = 0;
            continue;
        }
        // Must run before the two assignments below, since it reads the start and type of the unit
        // that has just ended.
        FinishUnit(buffer, start);
        m_scan.unitStart = start;
        m_scan.unitType = type;
    }
    EndParse();
    Keep(buffer, at);
    return QZ_OK;
}

// A unit is judged once its own end is known, so a picture found to be over ends at this unit's
// start, not at `end`.
void CRawSvacStream::FinishUnit(CLogicData* buffer, uint32_t end)
{
    Scan& scan = m_scan;
    const uint32_t unit = scan.unitStart;
    const uint32_t read = std::min(end - unit, kHeaderRead);
    // Emits the pending picture, if there is one, and starts the next frame at this unit.
    const auto endPicture = [&] {
        if (scan.pending)
            Emit(buffer, unit, kFrameUsable);
        scan.frameStart = unit;
        scan.structure = scan.pending = 0;
        m_frameType = kPictureUndetermined;
    };
    if (IsSvacSlice(scan.unitType)) {
        const uint8_t* data = buffer->GetData(unit, read);
        SvacSliceInfo slice;
        // A slice at address 0 opens a field or frame. Other slices, and those whose header cannot
        // be read, stay with the current frame and change no state.
        if (!data || m_parser.ParseSliceHeader(data, read, &slice) != 0 || slice.sliceAddress != 0)
            return;
        // frameStart is not moved here, so the units since it was set stay in front of the slice
        // in the same frame.
        if (scan.pending == 0) {
            scan.pending = 1;
            scan.structure |= slice.pictureStructure;
            m_frameType = slice.frameType;
        } else if (scan.structure == 3 || scan.structure == slice.pictureStructure || scan.structure == 2) {
            // A whole picture ends; a field that meets its own parity or comes second alone goes cut short.
            Emit(buffer, unit, scan.structure == 3 ? kFrameUsable : kInvalidShort);
            scan.frameStart = unit;
            scan.pending = 1;
            scan.structure = slice.pictureStructure;
            m_frameType = slice.frameType;
        } else {
            // Structure 1 followed by 2 comes here, and 1 | 2 = 3 makes the pair whole. The order
            // 2, then 1 does not: a pending 2 has already ended above.
            ++scan.pending;
            scan.structure |= slice.pictureStructure;
        }
    } else if (scan.unitType == kSvacSequenceHeader) {
        // The pending picture goes out first, because BuildFrame takes size and rate from
        // m_sequence. A header that fails to parse leaves the old values in force.
        endPicture();
        const uint8_t* data = buffer->GetData(unit, read);
        SvacSequenceInfo sequence;
        if (data && m_parser.ParseSps(data, read, &sequence) == 0)
            m_sequence = sequence;
    } else {
        endPicture();
    }
}

void CRawSvacStream::Emit(CLogicData* buffer, uint32_t end, uint32_t validity)
{
    const uint32_t start = m_scan.frameStart;
    if (end <= start)
        return;
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};
    // BuildFrame reads the length from the record, so it has to be set before the call.
    frame.frameDataLength = end - start;
    if (!BuildFrame(buffer, start, &frame, &ext))
        return;
    frame.valid = validity;
    buffer->SetFramePos(start, start);
    Deliver(&frame, nullptr);
}

bool CRawSvacStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint8_t* data = buffer->GetData(position, frame->frameDataLength);
    if (!data)
        return false;
    frame->frameType = kFrameVideo;
    frame->encodeType = kEncodeSvac;
    frame->streamType = QZ_STREAM_SVAC;
    frame->deinterlace = 2;
    frame->frameData = frame->body = data;
    frame->bodyLength = frame->frameDataLength;
    frame->frameSeq = m_helper.GetNextVideoSeq();
    // The type of the picture's first slice; FinishUnit therefore emits before it changes
    // m_frameType.
    frame->subType = uint32_t(m_frameType);
    frame->width = m_sequence.width;
    frame->height = m_sequence.height;
    frame->frameRate = m_sequence.frameRate;
    return true;
}

// Recounts the positions from the cut. With frameStart 500, unitStart 620 and scannedTo 900, the
// cut is 500, resume becomes 400 and unitStart 120. Before the first start code one byte ahead of
// scannedTo is kept, as it may be the leading zero of a four-byte code.
void CRawSvacStream::Keep(CLogicData* buffer, uint32_t scannedTo)
{
    // Before the first start code, the bytes that may begin one.
    const uint32_t cut = m_scan.started ? m_scan.frameStart : (scannedTo > 0 ? scannedTo - 1 : 0);
    const uint64_t base = buffer->GetBasePos();
    buffer->ClearFront(cut);
    m_scan.resume = scannedTo - cut;
    m_scan.unitStart -= m_scan.started ? cut : m_scan.unitStart;
    m_scan.frameStart = 0;
    // Worked out from the cut, not read back: Flush relies on the buffer reporting its old base
    // until the next input.
    m_expectedBase = base + cut;
    m_expectedClears = buffer->GetClearCount();
}

uint32_t CRawSvacStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    buffer->InputData(kNothing, 0);
    ParseData(buffer, sink);
    // The walk kept the pending picture from here on; the block's positions stay until the next input.
    const uint64_t base = buffer->GetBasePos();
    const uint32_t size = buffer->GetSize();
    if (m_scan.started) {
        // Undoes the recount made by Keep: with a base of 2000 and an expected base of 2500, 500
        // is added back to both positions.
        const uint32_t cut = uint32_t(m_expectedBase - base);
        m_scan.frameStart += cut;
        m_scan.unitStart += cut;
        FinishUnit(buffer, size);
        // FinishUnit may have emitted one picture and opened another with the last unit. What is
        // still pending goes out here, a single field marked short.
        if (m_scan.pending)
            Emit(buffer, size, m_scan.structure == 1 || m_scan.structure == 2 ? kInvalidShort : kFrameUsable);
    }
    buffer->ClearFront(size);
    m_scan = Scan{};
    m_expectedBase = base + size;
    m_expectedClears = buffer->GetClearCount();
    return QZ_OK;
}

// Remembers the accepted code for BuildFrame, which is given a position but no code.
bool CRawMJPEGStream::IsSyncCode(uint32_t code)
{
    if (!IsImageStart(code))
        return false;
    m_scratchCode = code;
    return true;
}

std::span<const SyncCode> CRawMJPEGStream::SyncCodes() const
{
    return kImageStart;
}

bool CRawMJPEGStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (!IsImageStart(m_scratchCode) || !buffer)
        return false;
    // A stream offset, unlike a buffer position, still names the same byte after the front of the
    // buffer is cleared.
    m_pending = buffer->GetBasePos() + position;
    frame->frameType = kFrameVideo;
    frame->subType = kSubJpeg;
    frame->encodeType = kEncodeMjpeg;
    frame->valid = kParseSearch; // Up to the next image.
    return true;
}

void CRawMJPEGStream::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    m_pending = UINT64_MAX;
    frame->valid = kFrameUsable;
    frame->frameSeq = m_count++;
    uint32_t size[2] = {};
    // An image whose size cannot be read is still delivered, with width and height left as they
    // were.
    if (CJPEGESParser::GetPicSize(frame->frameData, frame->frameDataLength, size)) {
        frame->width = size[0];
        frame->height = size[1];
    }
    frame->frameRate = 10;
    // m_count has already moved on, so image 0 is stamped 100 and image 1 is stamped 200.
    frame->timestamp = m_count * 100;
    CStreamParseBase::Deliver(frame, ext);
}

uint32_t CRawMJPEGStream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    buffer->InputData(kNothing, 0);
    ParseData(buffer, sink);
    const uint64_t base = buffer->GetBasePos();
    const uint32_t size = buffer->GetSize();
    // Deliver resets m_pending, so an image that went out during ParseData is not sent twice. The
    // range test also makes the narrowing below lossless.
    if (m_pending != UINT64_MAX && m_pending >= base && m_pending < base + size) {
        const uint32_t start = uint32_t(m_pending - base);
        FrameInfo frame{};
        frame.frameType = kFrameVideo;
        frame.subType = kSubJpeg;
        frame.encodeType = kEncodeMjpeg;
        frame.frameDataLength = frame.bodyLength = size - start;
        frame.frameData = frame.body = buffer->GetData(start, size - start);
        if (frame.frameData) {
            buffer->SetFramePos(start, start);
            Deliver(&frame, nullptr);
        }
    }
    m_pending = UINT64_MAX;
    buffer->ClearFront(size);
    return QZ_OK;
}

} // namespace Korvel::Sievra
