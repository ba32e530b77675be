#include "TdwyStream.h"

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kVideoHeader = 32;
constexpr uint32_t kAudioBlock = 324;
constexpr uint32_t kAudioPayload = 320;
constexpr uint32_t kInformationBlock = 48;

} // namespace

bool CTdwyStream::IsSyncCode(uint32_t code)
{
    switch (code) {
    case 0x00000002: m_mode = kVideo; return true;
    case 0x00011600: m_mode = kInformation; return true;
    case 0x0001A000: m_mode = kAudio; return true;
    default: return false;
    }
}

bool CTdwyStream::IsFrameBoundary(uint32_t code)
{
    return code == 0x00000002 || code == 0x00011600 || code == 0x0001A000 || code == 0x46454F46;
}

bool CTdwyStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    frame->streamType = QZ_STREAM_TDWY;
    // A block is read once the code that follows it is there too, except at the end of the input.
    const uint64_t behind = m_flushing ? 0 : 4;
    const uint64_t size = buffer->GetSize();
    if (m_mode == kInformation) {
        // The block is not read: it is handed on as a frame of type 0 whose payload no one looks at.
        return PlaceFrame(buffer, position, frame, kInformationBlock, 4, kInformationBlock - 4);
    }
    if (m_mode == kAudio) {
        if (position + uint64_t(kAudioBlock) + behind > size ||
            !PlaceFrame(buffer, position, frame, kAudioBlock, 4, kAudioPayload))
            return false;
        frame->frameType = kFrameAudio;
        frame->encodeType = kEncodeG711A;
        frame->samplesPerSec = 8000;
        frame->bitsPerSample = 16;
        frame->channels = 1;
        return true;
    }
    const uint8_t* header = buffer->GetData(position, kVideoHeader);
    if (!header)
        return false;
    const uint32_t sequence = LoadU32LE(header + 12);
    const uint32_t timestamp = LoadU32LE(header + 16);
    const uint32_t length = LoadU32LE(header + 20);
    const uint64_t whole = uint64_t(kVideoHeader) + length;
    if (whole <= kMaxCompanyFrame && position + whole + behind > size)
        return false;
    if (!PlaceFrame(buffer, position, frame, whole, kVideoHeader, length))
        return false;
    if (frame->valid != kParseCheck)
        return true;
    frame->frameType = kFrameVideo;
    frame->timestamp = timestamp;
    frame->frameSeq = sequence;
    ParseVideo(frame, true);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
