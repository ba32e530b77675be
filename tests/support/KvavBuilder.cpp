/*
 * Serialises described frames into bytes and turns whole clips into streams of them. KvavStream
 * takes one description per picture from KvavFrames and joins what Build makes of each. The record
 * helpers return the byte strings that Record appends to a frame's extension area. Nothing is kept
 * between calls, so a description can be changed and built again. Encrypted input comes from the
 * openssl command line, run through OutputOf.
 */
#include "support/KvavBuilder.h"

#include "common/Crc32.h"
#include "support/Files.h"

#include <stdexcept>

namespace Korvel::Testing {

namespace {

void PutU32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Top byte first, the reverse of PutU32: 0x11223344 goes out as 11 22 33 44 here and as 44 33 22
// 11 there.
void PutTag(Bytes& out, uint32_t tag)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(tag >> shift));
}

} // namespace

// Reads the payload as little-endian words and fills a short last word with zeros. For 01 02 03 04
// 05 the words are 0x04030201 and 5, so the sum is 0x04030206 and the XOR 0x04030204. The sum
// wraps at 32 bits.
uint32_t KvavDataCheck(ByteView payload, uint8_t method)
{
    if (method == Kav::kCheckCrc32)
        return Crc32(payload);
    uint32_t value = 0;
    for (size_t at = 0; at < payload.size(); at += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4 && at + k < payload.size(); ++k)
            word |= uint32_t(payload[at + k]) << (8 * k);
        value = method == Kav::kCheckSum32 ? value + word : value ^ word;
    }
    // A method number above the known ones ran through the XOR branch, and its result is dropped
    // for 0.
    return method <= Kav::kCheckXor32 ? value : 0;
}

Bytes KvavFrame::Build() const
{
    // A copy, so that building the same frame twice does not add the data-check record twice.
    Bytes records = extension;
    if (dataCheck) {
        records.push_back(Kav::kRecordDataCheck);
        PutU32(records, KvavDataCheck(payload, *dataCheck));
        records.push_back(0);
        records.push_back(0);
        records.push_back(*dataCheck);
    }
    // The header holds the size of this area in a single byte.
    if (records.size() > 255)
        throw std::runtime_error("extension area over 255 bytes");
    // The true size. An override changes the written field alone, never how many bytes follow.
    const uint32_t length = uint32_t(Kav::kMinFrameSize + records.size() + payload.size());
    Bytes out;
    out.reserve(length);
    PutTag(out, magic);
    out.push_back(kind);
    out.push_back(subKind);
    out.push_back(1);
    out.push_back(0);
    PutU32(out, sequence);
    PutU32(out, lengthOverride.value_or(length));
    PutU32(out, Kav::PackTime(time));
    out.push_back(uint8_t(milliseconds));
    out.push_back(uint8_t(milliseconds >> 8));
    out.push_back(uint8_t(records.size()));
    // The check is computed from the header bytes already in `out`, so it must come after all of
    // them. It covers an overridden length too, which leaves the check byte right unless
    // checkByteDelta is set.
    out.push_back(uint8_t(Kav::HeaderCheck(out.data()) + checkByteDelta));
    Append(out, records);
    Append(out, payload);
    PutTag(out, trailerTag);
    // Without an override of its own the trailer repeats the header's length, even a false one, so
    // that the two still agree.
    PutU32(out, trailerLengthOverride.value_or(lengthOverride.value_or(length)));
    return out;
}

Bytes PictureSizeRecord(uint32_t width, uint32_t height, uint8_t interlaceCode)
{
    // The short form counts in units of eight, and below 2048 the quotient fits a byte: 176 x 144
    // becomes 22 and 18. A width of 1366 is no multiple of eight and takes the long form.
    if (width % 8 == 0 && height % 8 == 0 && width < 2048 && height < 2048)
        return {Kav::kRecordPictureSize, interlaceCode, uint8_t(width / 8), uint8_t(height / 8)};
    return {Kav::kRecordLongPictureSize, interlaceCode, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
            uint8_t(height >> 8)};
}

Bytes VideoCodecRecord(uint8_t codecCode, uint8_t frameRate)
{
    return {Kav::kRecordVideoCodec, 0, codecCode, frameRate};
}

Bytes AudioRecord(uint8_t channels, uint8_t codecCode, uint8_t rateIndex)
{
    return {Kav::kRecordAudio, channels, codecCode, rateIndex};
}

Bytes KeyRecord(uint8_t algorithm, uint32_t offset, uint32_t length, ByteView keyId, uint16_t check, ByteView iv,
                ByteView value)
{
    // The fields end at byte 43 without the value and at byte 75 with it, so the last byte stays
    // zero in both sizes.
    Bytes out(value.empty() ? 44 : 76, 0);
    out[0] = Kav::kRecordKeyEncryption;
    out[1] = uint8_t(out.size());
    out[2] = algorithm;
    StoreU24LE(out.data() + 3, offset);
    StoreU24LE(out.data() + 6, length);
    CopyBytes(out.data() + 9, Slice(keyId, 0, 16));
    StoreU16LE(out.data() + 25, check);
    CopyBytes(out.data() + 27, Slice(iv, 0, 16));
    if (!value.empty())
        CopyBytes(out.data() + 43, Slice(value, 0, 32));
    return out;
}

uint8_t KvavCodecCode(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::H264: return 2;
    case VideoCodec::H265: return 12;
    case VideoCodec::Mpeg4: return 1;
    case VideoCodec::Mpeg2: return 9;
    case VideoCodec::Jpeg: return 5;
    }
    return 0;
}

std::vector<KvavFrame> KvavFrames(const Clip& clip, VideoCodec codec, uint32_t magic, uint32_t trailer,
                                  uint32_t firstSequence)
{
    std::vector<KvavFrame> frames;
    uint32_t sequence = firstSequence;
    for (const ClipFrame& picture : clip.frames) {
        KvavFrame frame;
        frame.magic = magic;
        frame.trailerTag = trailer;
        frame.kind = codec == VideoCodec::Jpeg ? Kav::kKindJpeg : picture.key ? Kav::kKindKey : Kav::kKindPredicted;
        frame.sequence = sequence++;
        // Forty milliseconds per frame, wrapping at 16 bits: sequence 1639 gives 65560, stored as
        // 24.
        frame.milliseconds = uint16_t(frame.sequence * 40);
        if (picture.key || codec == VideoCodec::Jpeg)
            frame.Record(PictureSizeRecord(kClipWidth, kClipHeight));
        frame.Record(VideoCodecRecord(KvavCodecCode(codec), kClipFrameRate));
        frame.payload = picture.data;
        frames.push_back(std::move(frame));
    }
    return frames;
}

Bytes KvavStream(const Clip& clip, VideoCodec codec, uint32_t magic, uint32_t trailer, uint32_t firstSequence)
{
    Bytes out;
    for (const KvavFrame& frame : KvavFrames(clip, codec, magic, trailer, firstSequence))
        Append(out, frame.Build());
    return out;
}

namespace {

std::string HexWord(ByteView bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
    return out;
}

} // namespace

// The key goes in as hex digits with -K, so no password or salt is involved. Without padding, a
// block mode such as CBC needs data in whole cipher blocks.
Bytes OpensslEncrypt(const std::string& cipher, ByteView key, ByteView iv, ByteView data, bool padding)
{
    std::string command = "openssl enc -" + cipher + " -K " + HexWord(key);
    if (!iv.empty())
        command += " -iv " + HexWord(iv);
    if (!padding)
        command += " -nopad";
    return OutputOf(command, data);
}

} // namespace Korvel::Testing
