/*
 * Cuts raw MPEG-4 video at start codes and takes interleaved audio frames by the length in their
 * header. IsSyncCode keeps the code it met, and BuildFrame goes by it to the audio or the video
 * builder. A video frame is complete only when a later code from kCodes is found; until then
 * m_endSearch remembers how far the search got. The last layer size is kept for frames that bring
 * no layer header.
 */
#include "RawMPEG4Stream.h"

#include "KVAVStream.h"
#include "OldStreamTools.h"

namespace Korvel::Sievra {

namespace {

// Layer headers, user data and other codes not listed here neither start nor end a frame.
constexpr SyncCode kCodes[] = {{0x00000100}, {0x00000101}, {0x000001B0}, {0x000001B6}, {kOldAudioCode}};
/// The bytes from a frame's first code within which its headers are looked for.
constexpr uint32_t kHeaderWindow = 100;
constexpr uint8_t kFlushCode[] = {0x00, 0x00, 0x01, 0xF0};

} // namespace

bool CRawMPEG4Stream::IsSyncCode(uint32_t code)
{
    if (!IsFrameBoundary(code))
        return false;
    m_scratchCode = code;
    return true;
}

bool CRawMPEG4Stream::IsFrameBoundary(uint32_t code)
{
    for (const SyncCode& sync : kCodes)
        if (sync.value == code)
            return true;
    return false;
}

std::span<const SyncCode> CRawMPEG4Stream::SyncCodes() const
{
    return kCodes;
}

uint32_t CRawMPEG4Stream::Flush(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    // The appended code ends the last frame and stays behind as an audio frame that never completes.
    buffer->InputData(kFlushCode, sizeof kFlushCode);
    // Lets a last frame shorter than the header window through, which BuildVideoFrame would
    // otherwise hold back.
    m_flushing = true;
    const uint32_t result = ParseData(buffer, sink);
    m_flushing = false;
    return result;
}

bool CRawMPEG4Stream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (m_scratchCode == kOldAudioCode)
        return BuildAudioFrame(buffer, position, frame, ext);
    return BuildVideoFrame(buffer, position, frame);
}

bool CRawMPEG4Stream::BuildVideoFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    const uint32_t available = buffer->GetSize() - position;
    if (available < kHeaderWindow && !m_flushing)
        return false;
    const ByteView head = buffer->View(position, std::min(available, kHeaderWindow));
    frame->frameType = kFrameVideo;
    // Stands when no VOP is met within the window.
    frame->subType = kSubKey;
    frame->encodeType = kEncodeMpeg4;
    // A separate record, because ReadMpeg4PictureSize may write zeros even when it returns false.
    FrameInfo layer{};
    if (ReadMpeg4PictureSize(head, &layer)) {
        m_volWidth = layer.width;
        m_volHeight = layer.height;
    }
    // The header phase: up to the first VOP, at most the window.
    const ByteView scanned = buffer->View(position, std::min(available, kHeaderWindow + 8));
    const Mpeg4Scan scan = ScanMpeg4Headers(scanned, kHeaderWindow, true, frame);
    if (scan.subType >= 0)
        frame->subType = uint32_t(scan.subType);
    // The search starts past the first VOP, so the header codes before it do not end the frame.
    // With position 200 and a scan end of 46 it begins at 246; at least one byte is skipped, so
    // the frame's first code is not taken for its end.
    const uint32_t from = m_endSearch.ResumeAt(buffer, position, position + std::max<uint32_t>(scan.end, 1));
    const uint32_t end = buffer->FindCode(kCodes, from);
    if (end == kNoPosition) {
        m_endSearch.Missed(buffer, from);
        return false;
    }
    m_endSearch.Found();
    const uint32_t length = end - position;
    const uint8_t* data = buffer->GetData(position, length);
    frame->frameData = frame->body = data;
    frame->frameDataLength = frame->bodyLength = length;
    frame->streamType = QZ_STREAM_MPEG4;
    frame->deinterlace = 2;
    frame->width = m_volWidth;
    frame->height = m_volHeight;
    // Taken only once the end is known, as an unfinished frame is built again and would use up a
    // number each time.
    frame->frameSeq = GetNextVideoSeq();
    FillFrameInfo(frame);
    frame->valid = kKvavGood;
    return true;
}

bool CRawMPEG4Stream::BuildAudioFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (!ReadOldAudioFrame(buffer, position, kOldAudioShortHeader, QZ_STREAM_AUDIO, frame))
        return false;
    frame->frameSeq = GetNextAudioSeq();
    return true;
}

// Differs from the base in the 16-byte header; this class also accepts any bytes after the audio
// frame.
bool CRawMPEG4StreamEx::BuildAudioFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (!ReadOldAudioFrame(buffer, position, kOldAudioLongHeader, QZ_STREAM_AUDIO, frame))
        return false;
    frame->frameSeq = GetNextAudioSeq();
    return true;
}

bool CRawMPEG4Stream::IsNextCodeBoundary(CLogicData* buffer, uint32_t position, uint32_t length)
{
    return uint64_t(position) + length + 4 <= buffer->GetSize() &&
           IsFrameBoundary(buffer->PeekU32BE(position + length));
}

void CRawMPEG4Stream::CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    // Video needs no such test, since its end was found at a boundary code. An audio frame that
    // fails is cut to its four code bytes, which leaves the claimed payload out of the record.
    if (frame->frameType == kFrameAudio && !IsNextCodeBoundary(buffer, position, frame->frameDataLength)) {
        frame->valid = kKvavBad;
        frame->frameDataLength = frame->bodyLength = 4;
    }
}

} // namespace Korvel::Sievra
