/*
 * Cuts a raw H.265 byte stream into one frame per picture and hands each to the sink. ParseData
 * scans for start codes and delivers the pending frame once a unit that begins the next picture
 * turns up; Keep then drops the delivered bytes and rebases the scan state for the next call.
 * Flush runs one more pass and delivers what is still pending, since no later unit will end it.
 * The kept positions hold only while the buffer's base and clear count match the expected ones.
 */
#include "RawH265Stream.h"

#include <algorithm>

namespace Korvel::Sievra {

namespace {

constexpr SyncCode kStartCodes[] = {kAnyStartCode};

// The range between them is tested as a whole, so 33, the sequence parameter set, counts too.
enum : uint32_t { kNalVps = 32, kNalPps = 34 };

} // namespace

uint32_t CRawH265Stream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    if (buffer->GetBasePos() != m_expectedBase || buffer->GetClearCount() != m_expectedClears ||
        m_scan.resume > buffer->GetSize())
        ResetScan();
    m_sink = sink;
    BeginParse();
    m_units.ReleaseTables();
    const uint32_t total = buffer->GetSize();
    uint32_t at = m_scan.resume;
    for (;;) {
        const uint32_t code = buffer->FindCode(kStartCodes, at);
        if (code == kNoPosition) {
            // A start code may be split between inputs, so the last three bytes are scanned again:
            // with 100 bytes the next scan resumes at 97.
            at = std::max(at, total >= 3 ? total - 3 : 0u);
            break;
        }
        // The two header bytes and the first of the payload decide.
        if (uint64_t(code) + 6 > total) {
            at = code;
            break;
        }
        m_units.Add(code);
        // A zero ahead of 00 00 01 makes it a four-byte start code and goes with the new unit, not
        // the frame before.
        const uint32_t start = code > 0 && buffer->GetByte(code - 1) == 0 ? code - 1 : code;
        const uint8_t header[2] = {buffer->GetByte(code + 3), buffer->GetByte(code + 4)};
        at = code + 3;
        if (!m_scan.started) {
            m_scan.started = true;
            m_scan.frameStart = start;
        }
        if (!m_parser.IsValidNalHeader(header, 2))
            continue;
        // The type is the six bits below the top one: 0x42 gives 33.
        const uint32_t type = (header[0] >> 1) & 0x3F;
        if (CH265ESParser::IsSliceNal(type)) {
            // The top bit after the header marks a picture's first slice; further slices have it
            // clear and join the pending frame.
            if (m_scan.sliceSeen && (buffer->GetByte(code + 5) & 0x80)) {
                DeliverFrame(buffer, m_scan.frameStart, start);
                m_scan.frameStart = start;
            }
            m_scan.sliceSeen = true;
        } else if (type >= kNalVps && type <= kNalPps && m_scan.sliceSeen) {
            DeliverFrame(buffer, m_scan.frameStart, start);
            m_scan.frameStart = start;
            // The new frame has only parameter sets so far, so its first slice must not cut it off
            // from them.
            m_scan.sliceSeen = false;
        }
    }
    EndParse();
    Keep(buffer, at);
    return QZ_OK;
}

void CRawH265Stream::Keep(CLogicData* buffer, uint32_t scannedTo)
{
    // Before the first start code only the bytes that may begin one are kept.
    const uint32_t cut = m_scan.started ? m_scan.frameStart : (scannedTo > 0 ? scannedTo - 1 : 0);
    const uint64_t base = buffer->GetBasePos();
    buffer->ClearFront(cut);
    m_units.Cut(cut);
    // With the frame at 1000 and the scan at 1500, the next call resumes at 500 and the frame
    // starts at 0.
    m_scan.resume = scannedTo - cut;
    m_scan.frameStart = 0;
    m_expectedBase = base + cut;
    m_expectedClears = buffer->GetClearCount();
}

void CRawH265Stream::ResetScan()
{
    m_scan = Scan{};
    m_units.Clear();
}

void CRawH265Stream::DeliverFrame(CLogicData* buffer, uint32_t start, uint32_t end)
{
    if (end <= start)
        return;
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};
    m_units.Take(buffer, start, end, &frame);
    frame.frameDataLength = frame.bodyLength = end - start;
    if (!BuildFrame(buffer, start, &frame, &ext))
        return;
    buffer->SetFramePos(start, start);
    Deliver(&frame, nullptr);
}

bool CRawH265Stream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint8_t* data = buffer->GetData(position, frame->frameDataLength);
    // Returning before the sequence number is taken leaves no gap in the numbering.
    if (!data)
        return false;
    frame->frameData = frame->body = data;
    frame->bodyLength = frame->frameDataLength;
    frame->frameType = kFrameVideo;
    frame->encodeType = kEncodeH265;
    frame->streamType = QZ_STREAM_H265;
    frame->deinterlace = 2;
    frame->frameSeq = m_helper.GetNextVideoSeq();
    m_parser.Parse(data, frame->frameDataLength, frame);
    m_helper.FillFrameInfo(frame);
    return true;
}

uint32_t CRawH265Stream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    static constexpr uint8_t kNothing[1] = {};
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    // A block of its own, so that the bytes kept by the last pass are read once more and only once.
    buffer->InputData(kNothing, 0);
    ParseData(buffer, sink);
    // The pass kept the pending frame from here on; the block's positions stay until the next input.
    const uint64_t base = buffer->GetBasePos();
    const uint32_t size = buffer->GetSize();
    // Keep has zeroed frameStart, so the start comes from the stream offsets: 6200 expected less a
    // base of 5000 is 1200.
    if (m_scan.started)
        DeliverFrame(buffer, uint32_t(m_expectedBase - base), size);
    buffer->ClearFront(size);
    ResetScan();
    m_expectedBase = base + size;
    m_expectedClears = buffer->GetClearCount();
    return QZ_OK;
}

} // namespace Korvel::Sievra
