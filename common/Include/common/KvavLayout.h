// The layout of a KVAV frame and the codes inside it, shared by the reader and the writer of the native format.
// A frame is a 24-byte header, E bytes of extension records, the payload and an 8-byte trailer; all fields are
// little-endian.
#pragma once

#include <array>
#include <cstdint>

namespace Korvel::Kvav {

constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kTrailerSize = 8;
constexpr uint32_t kFrameOverhead = kHeaderSize + kTrailerSize;
/// The extension length is one byte.
constexpr uint32_t kMaxExtensionLength = 255;
/// A reader takes frames shorter than this.
constexpr uint32_t kMaxFrameLength = 0x1400000;

// Header offsets.
constexpr uint32_t kKindOffset = 4;
constexpr uint32_t kSubKindOffset = 5;
constexpr uint32_t kSequenceOffset = 8;
constexpr uint32_t kLengthOffset = 12;
constexpr uint32_t kDateOffset = 16;
constexpr uint32_t kMillisecondsOffset = 20;
constexpr uint32_t kExtensionLengthOffset = 22;
constexpr uint32_t kCheckByteOffset = 23;

/// The three variants: the magic at the start of each frame and the tag of its trailer, in stream order.
struct Variant {
    char magic[5];
    char trailer[5];
};
constexpr std::array<Variant, 3> kVariants = {{{"KVAV", "kvav"}, {"QBAV", "qbav"}, {"ZRAV", "zrav"}}};

enum Kind : uint8_t {
    kKindVideoKey = 0xFD,
    kKindVideoPredicted = 0xFC,
    kKindVideoBidirectional = 0xFE,
    kKindVideoJpeg = 0xFB,
    kKindAudio = 0xF0,
    kKindData = 0xF1,
    kKindData2 = 0xF2,
    kKindDataDirect = 0x55,
};

/// The sub-kind byte of data frames that carry a 12-byte attachment header (kind, CRC-32, length).
constexpr uint8_t kSubKindAttachment = 6;
constexpr uint32_t kAttachmentHeaderSize = 12;

enum Tag : uint8_t {
    kTagPictureSize = 0x80,
    kTagVideoCodec = 0x81,
    kTagPictureSizeLong = 0x82,
    kTagAudio = 0x83,
    kTagDataCheck = 0x88,
    kTagRotation = 0x8B,
    kTagAudioLong = 0x8C,
    kTagFisheyeInstall = 0x91,
    kTagCompany = 0x92,
    kTagScalable = 0x94,
    kTagPartialEncryption = 0x95,
    kTagAudioTracks = 0x96,
    kTagPictureGrid = 0x99,
    kTagFisheyeCorrection = 0x9A,
    kTagCustomData = 0xB1,
};

/// The data-check methods of record 0x88.
enum CheckMethod : uint8_t { kCheckWordSum = 0, kCheckWordXor = 1, kCheckCrc32 = 2 };

/// Sample rates by the index of records 0x83 and 0x8C. A reader takes index 0, and any index past the end, as 8000.
constexpr std::array<uint32_t, 14> kSampleRates = {0,     4000,  8000,  11025, 16000,  20000,  22050,
                                                   32000, 44100, 48000, 96000, 128000, 192000, 64000};

/// Bit rates by the code of record 0x8C; 0 stands for none.
constexpr std::array<uint32_t, 22> kBitRates = {0,      16000,  32000,  5300,   6300,   8000,   24000,  40000,
                                                48000,  56000,  64000,  80000,  96000,  112000, 128000, 144000,
                                                160000, 192000, 224000, 256000, 320000, 384000};

/// Video encode type and its codec code in records 0x81 and 0x8A. The reader also knows codes 3 (MPEG-4), 10
/// and 16, which no writer emits.
struct VideoCodec {
    uint8_t encodeType;
    uint8_t code;
};
constexpr std::array<VideoCodec, 10> kVideoCodecs = {
    {{1, 1}, {2, 2}, {3, 5}, {4, 8}, {9, 9}, {11, 11}, {12, 12}, {35, 13}, {129, 14}, {13, 15}}};

/// Audio codec codes are the encode types, except that G.711 µ-law (22) is 10.
constexpr uint8_t AudioCodecCode(uint32_t encodeType)
{
    return encodeType == 22 ? 10 : uint8_t(encodeType);
}

/// A date and time as the header's 32 bits hold it.
struct Date {
    uint32_t year = 2000; ///< 2000 to 2063
    uint32_t month = 1;
    uint32_t day = 1;
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
};

constexpr uint32_t PackDate(const Date& date)
{
    return (date.second & 63) | (date.minute & 63) << 6 | (date.hour & 31) << 12 | (date.day & 31) << 17 |
           (date.month & 15) << 22 | ((date.year - 2000) & 63) << 26;
}

constexpr Date UnpackDate(uint32_t packed)
{
    return {2000 + (packed >> 26), packed >> 22 & 15, packed >> 17 & 31,
            packed >> 12 & 31,     packed >> 6 & 63,  packed & 63};
}

} // namespace Korvel::Kvav
