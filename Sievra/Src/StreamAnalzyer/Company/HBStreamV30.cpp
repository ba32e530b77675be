#include "HBStreamV30.h"

#include "common/Bytes.h"

#include <cstring>
#include <ctime>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kHeaderLength = 16;
constexpr uint32_t kVideoExtension = 24;

uint32_t VideoEncodeType(uint32_t codec)
{
    if (codec <= 3)
        return kEncodeH264;
    if (codec <= 5)
        return kEncodeH265;
    if (codec == 29)
        return kEncodeMjpeg;
    if (codec >= 30)
        return kEncodeMpeg4;
    return 0;
}

uint32_t AudioEncodeType(uint32_t codec)
{
    static constexpr uint32_t kTypes[] = {kEncodePcm8,    kEncodeG711A, kEncodeG722,
                                          kEncodeG726_16, kEncodePcm16, kEncodeG711U};
    return codec < std::size(kTypes) ? kTypes[codec] : 0;
}

void UtcTime(QZ_TIME* out, int64_t seconds)
{
    const std::time_t time = std::time_t(seconds);
    std::tm utc{};
    if (!gmtime_r(&time, &utc))
        return;
    *out = QZ_TIME{uint32_t(utc.tm_year + 1900),
                   uint32_t(utc.tm_mon + 1),
                   uint32_t(utc.tm_mday),
                   uint32_t(utc.tm_hour),
                   uint32_t(utc.tm_min),
                   uint32_t(utc.tm_sec),
                   0};
}

} // namespace

CCompanyStream::Header CHBStreamV30::ReadHeader(const uint8_t* header, uint32_t, FrameLayout* layout)
{
    const uint32_t word = LoadU32LE(header + 4);
    layout->headerLength = word & 0xFFFF;
    layout->payloadLength = LoadU32LE(header + 12) & 0xFFFFFF;
    layout->frameLength = FrameLength(layout->headerLength, layout->payloadLength);
    if (layout->headerLength < kHeaderLength || !layout->frameLength)
        return Header::kDamage;
    return Header::kFrame;
}

bool CHBStreamV30::FillFrame(const uint8_t* whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    const uint32_t word = LoadU32LE(whole + 4);
    const uint32_t kind = word >> 16 & 7;
    const uint32_t codec = word >> 19 & 0x1F;
    if (kind == 0) {
        frame->encodeType = AudioEncodeType(codec);
        if (frame->encodeType) {
            frame->frameType = kFrameAudio;
            frame->channels = 1;
            frame->bitsPerSample = 16;
            frame->samplesPerSec = 8000;
        }
        return true;
    }
    // Kinds 5 to 7 are no frames: they are stepped over by their declared length.
    if (kind > 4 || layout.frameLength < kHeaderLength + kVideoExtension)
        return false;
    static constexpr uint32_t kSubTypes[] = {kSubKey, kSubPredicted, kSubBidirectional, kSubUndetermined};
    frame->frameType = kFrameVideo;
    frame->subType = kSubTypes[kind - 1];
    frame->encodeType = VideoEncodeType(codec);
    const uint8_t* extension = whole + kHeaderLength;
    const uint32_t e0 = LoadU32LE(extension);
    const uint32_t e1 = LoadU32LE(extension + 4);
    frame->width = (e0 >> 18) * 4;
    frame->height = (e1 & 0x1FFF) * 4;
    frame->frameRate = e1 >> 13 & 0x7F;
    frame->frameSeq = LoadU32LE(extension + 8);
    UtcTime(&frame->time, int64_t(LoadU64LE(extension + 16)));
    if (frame->subType == kSubKey)
        ReadTextRecords(whole, layout.frameLength, word >> 24, ext);
    return true;
}

void CHBStreamV30::ReadTextRecords(const uint8_t* whole, uint32_t length, uint32_t count, ExtKVAVIFrameInfo* ext)
{
    uint32_t at = kHeaderLength + (LoadU32LE(whole + kHeaderLength) & 0xFF);
    for (uint32_t n = 0; n < count && Fits(at, 16, length); ++n) {
        const uint32_t r0 = LoadU32LE(whole + at);
        const uint32_t recordLength = r0 & 0x7FF;
        if ((r0 >> 11 & 0x1F) == 0) {
            // The text ends at its NUL, at the record's end or at the frame's end, whichever comes first.
            const uint32_t end = std::min<uint64_t>(length, uint64_t(at) + std::max(recordLength, 16u));
            const uint8_t* text = whole + at + 14;
            const uint32_t room = std::min<uint32_t>(end - (at + 14), 255);
            const void* nul = std::memchr(text, 0, room);
            const uint32_t textLength = nul ? uint32_t(static_cast<const uint8_t*>(nul) - text) : room;
            ext->recordB1Length = uint8_t(textLength);
            ext->recordB1Data = m_copies.Copy(ByteView(text, textLength));
        }
        if (recordLength == 0)
            break;
        at += recordLength;
    }
}

void CHBStreamV30::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    frame->streamType = 158;
    if (m_sink)
        m_sink->OnFrame(frame, ext, 0);
}

} // namespace Korvel::Sievra
