// The native frame format as both sides of it need it: the analyzer that reads KVAV frames and the writer that
// makes them. A frame is a 24-byte header, E bytes of extension records, the payload and an 8-byte trailer; all
// fields are little-endian. Everything here is a fact of the format; docs/kav-format.md describes the whole of it.
#pragma once

#include "common/Bytes.h"

namespace Korvel::Kav {

constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kTrailerSize = 8;
/// Header and trailer of a frame with no extension records and no payload.
constexpr uint32_t kMinFrameSize = kHeaderSize + kTrailerSize;
/// A total length from here up is not a frame.
constexpr uint32_t kMaxFrameLength = 0x1400000;
/// The stricter bound of the quick header probe.
constexpr uint32_t kProbeMaxLength = 0xA00000;

/// The three brands: the same layout under another magic and trailer tag.
enum class Variant : int32_t { Kvav = 0, Qbav = 1, Zrav = 2 };
constexpr uint32_t kMagics[] = {FourCC("KVAV"), FourCC("QBAV"), FourCC("ZRAV")};
constexpr uint32_t kTrailerTags[] = {FourCC("kvav"), FourCC("qbav"), FourCC("zrav")};
/// A record that a stream may hold between frames: "KVII" and a 32-bit length that counts the whole record.
constexpr uint32_t kInfoRecordTag = FourCC("KVII");

/// The variant whose magic `code` is (the four bytes in stream order), or -1.
constexpr int32_t MagicVariant(uint32_t code)
{
    for (int32_t i = 0; i < 3; ++i)
        if (kMagics[i] == code)
            return i;
    return -1;
}

constexpr bool IsTrailerTag(uint32_t code)
{
    return code == kTrailerTags[0] || code == kTrailerTags[1] || code == kTrailerTags[2];
}

/// Header fields, by offset.
enum HeaderField : uint32_t {
    kKindAt = 4,
    kSubKindAt = 5,
    kSequenceAt = 8,
    kLengthAt = 12,
    kTimeAt = 16,
    kMillisecondsAt = 20,
    kExtensionLengthAt = 22,
    kCheckAt = 23,
};

/// The kind byte.
enum Kind : uint8_t {
    kKindProbeOnly = 0x80, ///< Counts for detection but is no frame.
    kKindAudio = 0xF0,
    kKindData = 0xF1,
    kKindData2 = 0xF2,
    kKindJpeg = 0xFB,
    kKindPredicted = 0xFC,
    kKindKey = 0xFD,
    kKindBidirectional = 0xFE,
    kKindPrivateData = 0x55,
};

/// The sub-kind of an attachment frame, whose payload starts with a 12-byte attachment header.
constexpr uint8_t kAttachmentSubKind = 6;
constexpr uint32_t kAttachmentHeaderSize = 12;

/// The header check byte: the sum of bytes 0 to 22 modulo 256.
constexpr uint8_t HeaderCheck(const uint8_t* header)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kCheckAt; ++i)
        sum += header[i];
    return uint8_t(sum);
}

/// The packed date and time: second in bits 0-5, minute 6-11, hour 12-16, day 17-21, month 22-25, year - 2000 in
/// 26-31.
struct PackedTime {
    uint32_t year = 2000;
    uint32_t month = 1;
    uint32_t day = 1;
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
};

constexpr PackedTime UnpackTime(uint32_t packed)
{
    return {2000 + (packed >> 26), (packed >> 22) & 0xF, (packed >> 17) & 0x1F,
            (packed >> 12) & 0x1F, (packed >> 6) & 0x3F, packed & 0x3F};
}

constexpr uint32_t PackTime(const PackedTime& time)
{
    return (time.year - 2000) << 26 | (time.month & 0xF) << 22 | (time.day & 0x1F) << 17 | (time.hour & 0x1F) << 12 |
           (time.minute & 0x3F) << 6 | (time.second & 0x3F);
}

/// Sample rates by the audio records' index; an index outside the table gives 8000 Hz, and so does index 0,
/// which stands for no rate of the table.
constexpr uint32_t kSampleRates[] = {8000,  4000,  8000,  11025, 16000,  20000,  22050,
                                     32000, 44100, 48000, 96000, 128000, 192000, 64000};
constexpr uint32_t SampleRate(uint32_t index)
{
    return index < std::size(kSampleRates) ? kSampleRates[index] : 8000;
}

/// The index a writer gives `rate`: 0 for a rate outside the table (8000 Hz is index 2).
constexpr uint8_t SampleRateIndex(uint32_t rate)
{
    for (uint8_t i = 1; i < std::size(kSampleRates); ++i)
        if (kSampleRates[i] == rate)
            return i;
    return 0;
}

/// Bit rates by the code of record 0x8C; 0 stands for none.
constexpr uint32_t kBitRates[] = {0,     16000, 32000,  5300,   6300,   8000,   24000,  40000,  48000,  56000,  64000,
                                  80000, 96000, 112000, 128000, 144000, 160000, 192000, 224000, 256000, 320000, 384000};

/// The code a writer gives `bitRate`: 0 for a rate outside the table.
constexpr uint8_t BitRateCode(uint32_t bitRate)
{
    for (uint8_t i = 0; i < std::size(kBitRates); ++i)
        if (kBitRates[i] == bitRate)
            return i;
    return 0;
}

/// Video codec codes of records 0x81 and 0x8A and the encode types they stand for. Codes 3 (a second MPEG-4
/// code), 10 and 16 are read but never written.
struct CodecRow {
    uint8_t code;
    uint32_t encodeType;
    bool written = true;
};
constexpr CodecRow kVideoCodecs[] = {{1, 1},    {2, 2},          {3, 1, false},  {5, 3},   {8, 4},
                                     {9, 9},    {10, 10, false}, {11, 11},       {12, 12}, {13, 35},
                                     {14, 129}, {15, 13},        {16, 55, false}};

/// 0 for a code outside the table.
constexpr uint32_t VideoEncodeType(uint8_t code)
{
    for (const CodecRow& row : kVideoCodecs)
        if (row.code == code)
            return row.encodeType;
    return 0;
}

/// The code a writer gives a video encode type; 0 for one the format has no code for.
constexpr uint8_t VideoCodecCode(uint32_t encodeType)
{
    for (const CodecRow& row : kVideoCodecs)
        if (row.written && row.encodeType == encodeType)
            return row.code;
    return 0;
}

/// Audio codec code to encode type: the code itself, except 10.
constexpr uint32_t AudioEncodeType(uint8_t code)
{
    return code == 10 ? 22 : code;
}

/// The reverse: G.711 µ-law (22) is code 10.
constexpr uint8_t AudioCodecCode(uint32_t encodeType)
{
    return encodeType == 22 ? 10 : uint8_t(encodeType);
}

constexpr uint32_t AudioBitsPerSample(uint32_t code)
{
    return code == 7 || code == 48 ? 8 : 16;
}

/// Extension record tags.
enum RecordTag : uint8_t {
    kRecordPictureSize = 0x80,
    kRecordVideoCodec = 0x81,
    kRecordLongPictureSize = 0x82,
    kRecordAudio = 0x83,
    kRecordDataCheck = 0x88,
    kRecordEncryption = 0x89,
    kRecordVideoCodec2 = 0x8A,
    kRecordRotation = 0x8B,
    kRecordLongAudio = 0x8C,
    kRecordFisheyeInstall = 0x91,
    kRecordCompany = 0x92,
    kRecordScalable = 0x94,
    kRecordPartialEncryption = 0x95,
    kRecordAudioTracks = 0x96,
    kRecordPictureGrid = 0x99,
    kRecordFisheyeCorrection = 0x9A,
    kRecordCustomData = 0xB1,
    kRecordKeyEncryption = 0xB5,
    kRecordGmEncryption = 0xB6,
};

/// The longest record 0xB5 that a reader takes.
constexpr uint32_t kMaxKeyRecordLength = 76;

/// Data check methods of record 0x88: the sum or exclusive or of the payload's little-endian 32-bit words, or its
/// CRC-32.
enum CheckMethod : uint8_t { kCheckSum32 = 0, kCheckXor32 = 1, kCheckCrc32 = 2 };

/// The key check value (a CRC-16/ARC over the SHA-256 of marker, separator, key identifier, separator, key) takes
/// these two constants, the same for every writer and reader of encrypted frames.
constexpr uint8_t kKeyCheckSeparator = 0x3A;
constexpr uint16_t kKeyCheckSeed = 0x4B56;

} // namespace Korvel::Kav
