/*
 * Finds the end of each MPEG-2 frame and fills in its record. BuildFrame looks for a picture start
 * code, then for the next of the three frame codes after it. Progress stays in m_search as stream
 * offsets, so a retry with more input goes on instead of rescanning. Flush raises m_flushing
 * around ParseData, which lets the end of the buffer stand in for the next code.
 */
#include "RawMPEG2Stream.h"

namespace Korvel::Sievra {

namespace {

constexpr SyncCode kFrameCodes[] = {{0x000001B3}, {0x000001B8}, {0x00000100}};
constexpr SyncCode kPictureCode[] = {{0x00000100}};

} // namespace

std::span<const SyncCode> CRawMPEG2Stream::SyncCodes() const
{
    return kFrameCodes;
}

bool CRawMPEG2Stream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint32_t size = buffer->GetSize();
    const uint64_t base = buffer->GetBasePos();
    // Go on where the last call's search for this frame stopped.
    Search search = m_search;
    // Saved progress holds for one frame start and one clear count; otherwise the search begins
    // again at the frame.
    if (!search.valid || search.clearCount != buffer->GetClearCount() || search.frameStart != base + position)
        search = {true, buffer->GetClearCount(), base + position, false, base + position};
    uint32_t from = uint32_t(search.searchedTo - base);
    if (!search.pictureFound) {
        const uint32_t picture = buffer->FindCode(kPictureCode, from);
        if (picture == kNoPosition) {
            // The last three bytes may begin a code that later input completes: with 100 bytes in
            // the buffer, the next search starts at 97.
            search.searchedTo = base + std::max(from, size > 3 ? size - 3 : 0u);
        } else {
            search.pictureFound = true;
            // Steps past the picture code, which is itself one of kFrameCodes and would otherwise
            // be found as the frame's end.
            from = picture + 4;
            search.searchedTo = base + from;
        }
    }
    uint32_t end = kNoPosition;
    if (search.pictureFound) {
        end = buffer->FindCode(kFrameCodes, uint32_t(search.searchedTo - base));
        if (end == kNoPosition)
            search.searchedTo = base + std::max(uint32_t(search.searchedTo - base), size > 3 ? size - 3 : 0u);
    }
    m_search = search;
    if (end == kNoPosition) {
        // Headers without a picture make no frame, even when flushing.
        if (!m_flushing || !search.pictureFound)
            return false;
        end = size;
    }
    m_search.valid = false;

    const uint32_t length = end - position;
    const uint8_t* data = buffer->GetData(position, length);
    if (!data)
        return false;
    frame->frameType = kFrameVideo;
    frame->subType = kSubKey;
    frame->encodeType = kEncodeMpeg2;
    frame->frameSeq = GetNextVideoSeq();
    frame->frameData = frame->body = data;
    frame->frameDataLength = frame->bodyLength = length;
    frame->deinterlace = 2;
    frame->streamType = QZ_STREAM_MPEG2;
    if (m_parser.Parse(data, length, frame) != 0)
        frame->valid = kInvalidParse;
    FillFrameInfo(frame);
    return true;
}

uint32_t CRawMPEG2Stream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    static constexpr uint8_t kNothing[1] = {};
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    buffer->InputData(kNothing, 0);
    m_flushing = true;
    ParseData(buffer, sink);
    m_flushing = false;
    buffer->ClearFront(buffer->GetSize());
    m_search = {};
    return QZ_OK;
}

} // namespace Korvel::Sievra
