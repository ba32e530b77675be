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

uint32_t CTdwyStream::HeaderSize() const
{
    return m_mode == kVideo ? kVideoHeader : 4;
}

CCompanyStream::Header CTdwyStream::ReadHeader(ByteView header, uint32_t available, FrameLayout* layout)
{
    // A block is read once the code that follows it is there too, except at the end of the input.
    const uint64_t behind = m_flushing ? 0 : 4;
    switch (m_mode) {
    case kInformation:
        // The block is not read: it is handed on as a frame of type 0 whose payload no one looks at.
        return Declare(layout, kInformationBlock, 4, kInformationBlock - 4);
    case kAudio:
        if (available < kAudioBlock + behind)
            return Header::kNeedMore;
        return Declare(layout, kAudioBlock, 4, kAudioPayload);
    default: {
        ByteReader in(header);
        in.Skip(20); // code, bytes 4 to 11, sequence and timestamp
        const uint32_t length = in.U32LE();
        if (!in.Ok())
            return Header::kDamage;
        const uint64_t whole = uint64_t(kVideoHeader) + length;
        if (whole <= kMaxCompanyFrame && available < whole + behind)
            return Header::kNeedMore;
        return Declare(layout, whole, kVideoHeader, length);
    }
    }
}

bool CTdwyStream::FillFrame(ByteView whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    frame->streamType = QZ_STREAM_TDWY;
    if (m_mode == kAudio) {
        frame->frameType = kFrameAudio;
        frame->encodeType = kEncodeG711A;
        frame->samplesPerSec = 8000;
        frame->bitsPerSample = 16;
        frame->channels = 1;
    } else if (m_mode == kVideo) {
        ByteReader in(whole);
        in.Skip(12); // code and bytes 4 to 11
        const uint32_t sequence = in.U32LE();
        const uint32_t timestamp = in.U32LE();
        if (!in.Ok())
            return false;
        frame->frameType = kFrameVideo;
        frame->frameSeq = sequence;
        frame->timestamp = timestamp;
        ParseVideo(frame, true);
        FillFromKeyFrame(frame);
    }
    return true;
}

} // namespace Korvel::Sievra
