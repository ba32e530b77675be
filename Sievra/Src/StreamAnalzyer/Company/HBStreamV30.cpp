/*
 * Reads frames from packed bit fields. ReadHeader() takes only the two lengths, which the base cut
 * loop needs to find the whole frame; FillFrame() then reads the first word again for kind, codec
 * and record count, and for video the extension behind the header. Key frames go on to
 * ReadTextRecords(), whose text, copied into m_copies, travels to the sink in ext through
 * Deliver().
 */
#include "HBStreamV30.h"

#include "common/Bytes.h"

#include <algorithm>
#include <ctime>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kHeaderLength = 16;
constexpr uint32_t kVideoExtension = 24;

// Maps the 5-bit codec field; 6 to 28 have no type here and give 0.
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

CCompanyStream::Header CHBStreamV30::ReadHeader(ByteView header, uint32_t, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(4); // the sync code
    const uint32_t word = in.U32LE();
    in.Skip(4); // bytes 8 to 11
    const uint32_t payload = in.U32LE();
    if (!in.Ok())
        return Header::kDamage;
    layout->headerLength = word & 0xFFFF;
    layout->payloadLength = payload & 0xFFFFFF;
    layout->frameLength = FrameLength(layout->headerLength, layout->payloadLength);
    // FrameLength() gives 0 for a sum past the limit, as with 16 + 0xFFFFFF. That 0 equals
    // kUntilNextSync, so it must not go on as a length.
    if (layout->headerLength < kHeaderLength || !layout->frameLength)
        return Header::kDamage;
    return Header::kFrame;
}

bool CHBStreamV30::FillFrame(ByteView whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    ByteReader in(whole);
    in.Skip(4); // the sync code
    const uint32_t word = in.U32LE();
    if (!in.Ok())
        return false;
    // Bits 16 to 18 are the kind, 19 to 23 the codec, 24 to 31 the number of extension records.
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
    if (kind > 4)
        return false;
    in.Seek(kHeaderLength);
    ByteReader extension(in.Take(kVideoExtension));
    const uint32_t e0 = extension.U32LE();
    const uint32_t e1 = extension.U32LE();
    const uint32_t sequence = extension.U32LE();
    extension.Skip(4); // bytes 12 to 15
    const uint64_t seconds = extension.U64LE();
    if (!extension.Ok())
        return false;
    static constexpr uint32_t kSubTypes[] = {kSubKey, kSubPredicted, kSubBidirectional, kSubUndetermined};
    frame->frameType = kFrameVideo;
    frame->subType = kSubTypes[kind - 1];
    frame->encodeType = VideoEncodeType(codec);
    // Sizes are stored in units of four pixels: 480 in the top 14 bits is a width of 1920. An e1
    // of 205070 holds 270 and 25, a height of 1080 at 25 frames a second.
    frame->width = (e0 >> 18) * 4;
    frame->height = (e1 & 0x1FFF) * 4;
    frame->frameRate = e1 >> 13 & 0x7F;
    frame->frameSeq = sequence;
    UtcTime(&frame->time, int64_t(seconds));
    // The low byte of e0 counts from the end of the 16-byte header: 24 puts the first record at
    // byte 40.
    if (frame->subType == kSubKey)
        ReadTextRecords(whole, kHeaderLength + (e0 & 0xFF), word >> 24, ext);
    return true;
}

void CHBStreamV30::ReadTextRecords(ByteView whole, uint32_t from, uint32_t count, ExtKVAVIFrameInfo* ext)
{
    constexpr uint32_t kTextAt = 14;
    ByteReader in(whole);
    in.Seek(from);
    for (uint32_t n = 0; n < count && in.Remaining() >= 16; ++n) {
        const size_t at = in.Position();
        const uint32_t r0 = in.U32LE();
        const uint32_t recordLength = r0 & 0x7FF;
        if ((r0 >> 11 & 0x1F) == 0) {
            // The text ends at its NUL, at the record's end or at the frame's end, whichever comes first.
            ByteReader record(Slice(whole, at, std::max(recordLength, 16u)));
            record.Skip(kTextAt);
            // 255 is the most recordB1Length can hold. A 40-byte record has 26 bytes of room from
            // byte 14 on.
            const ByteView room = record.Take(std::min<size_t>(record.Remaining(), 255));
            const ByteView text = room.first(std::find(room.begin(), room.end(), 0) - room.begin());
            // A later text record replaces an earlier one.
            ext->recordB1Length = uint8_t(text.size());
            ext->recordB1Data = m_copies.Copy(text);
        }
        // A zero length would read the same record again until the count ran out.
        if (recordLength == 0)
            break;
        in.Seek(at + recordLength);
    }
}

void CHBStreamV30::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    frame->streamType = 158;
    if (m_sink)
        m_sink->OnFrame(frame, ext, 0);
}

} // namespace Korvel::Sievra
