/*
 * Rebuilds a frame of length-prefixed NAL records as a plain H.264 byte stream and describes it
 * for the sink. The byte after the sync code decides whether a match opens a frame. FillFrame then
 * collects the units in m_picture through ParseN264, has the H.264 parser check and read the
 * result, and numbers the frame last.
 */
#include "StarStreamEx.h"

#include "Log.h"
#include "common/ByteReader.h"
#include "common/Bytes.h"

namespace Korvel::Sievra {

// Four FF bytes alone do not open a frame: in FF FF FF FF FF 01 the match at 0 is refused, as its
// fifth byte is FF, and the one at 1 is accepted.
CCompanyStream::Start CStarStreamEx::IsFrameStart(CLogicData* buffer, uint32_t position, uint32_t)
{
    if (uint64_t(position) + 5 > buffer->GetSize())
        return Start::kUnknown;
    const uint8_t kind = buffer->GetByte(position + 4);
    return kind == 1 || kind == 3 ? Start::kYes : Start::kNo;
}

int32_t CStarStreamEx::ParseN264(const uint8_t* payload, uint32_t length, CLinearBuffer* out)
{
    if (!payload || !out)
        return -1;
    const ByteView frame(payload, length);
    for (uint32_t i = 4; uint64_t(i) + 5 < length;) {
        // A unit as the maker packs it: its length, then its start code and header byte.
        ByteReader unit(frame.subspan(i - 4, 9));
        const uint32_t declared = unit.U32LE();
        const uint32_t startCode = unit.U32BE();
        const uint8_t type = unit.U8() & 0x1F;
        if (startCode != 1 || !(type == 1 || type == 5 || type == 7 || type == 8)) {
            ++i;
            continue;
        }
        uint32_t nal = declared;
        if (int32_t(nal) < 0) {
            ++i;
            continue;
        }
        if (nal > length - i) {
            QZ_LOG(Platform::kLogWarn, "nalSize(%d) is more than the frame size(%d)!\n", int32_t(nal), int32_t(length));
            nal = length - i;
        }
        if (nal == 0) {
            QZ_LOG(Platform::kLogWarn, "nalSize is 0, it's impossible!\n");
            ++i;
            continue;
        }
        // The copy starts at the start code, so the length is taken to count those four bytes.
        // With a length of 10 at 0, bytes 4 to 13 are appended and i becomes 14; a next start code
        // at 18 is reached by single steps.
        out->Append(payload + i, nal);
        i += nal;
    }
    return 0;
}

bool CStarStreamEx::FillFrame(ByteView, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (layout.frameLength < kHeaderLength)
        return false;
    m_picture.Clear();
    ParseN264(frame->body, frame->bodyLength, &m_picture);
    if (!PointToCopy(frame, m_picture.View()))
        return false;
    frame->frameType = kFrameVideo;
    frame->encodeType = kEncodeH264B;
    frame->streamType = 152;
    if (!m_parser)
        m_parser = std::make_unique<CH264ESParser>();
    if (!m_parser->IsFrameStart(frame->body, frame->bodyLength))
        return false;
    m_parser->Parse(frame->body, frame->bodyLength, frame);
    if (frame->frameRate == 0)
        frame->frameRate = 25;
    frame->deinterlace = 2;
    // Numbered only once the checks have passed, so a refused frame uses up no number.
    frame->frameSeq = GetNextVideoSeq();
    FillFrameInfo(frame);
    return true;
}

void CStarStreamEx::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    if (m_sink)
        m_sink->OnFrame(frame, nullptr, 0);
}

} // namespace Korvel::Sievra
