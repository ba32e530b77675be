// The frame codes that every library's frame records carry: frame type, sub type and encode type.
#pragma once

#include <cstdint>

namespace Korvel {

enum FrameType : uint32_t { kFrameVideo = 1, kFrameAudio = 2, kFrameData = 3 };

enum FrameSubType : uint32_t {
    kSubKey = 0,
    kSubPredicted = 1,
    kSubBidirectional = 2,
    kSubJpeg = 8,
    kSubKeyB = 18,
    kSubPredictedB = 19,
    kSubKeyC = 20,
    kSubUndetermined = 0xFFFFFFFF,
};

/// The sub types of data frames (frame type 3) that the libraries act upon.
enum DataSubType : uint32_t {
    kDataText = 4,         ///< a text attachment
    kDataJpeg = 5,         ///< a JPEG picture attachment
    kDataBmp = 6,          ///< a bitmap attachment
    kDataCustom = 15,      ///< the converter's custom data text, passed on beside a key frame
    kDataPrivate = 21,     ///< private data behind a one-byte header length
    kDataPrivateWide = 22, ///< private data behind a two-byte header length
    kDataKeyExchange = 25, ///< key material for encrypted streams
};

/// The sub types of a video frame that a decoder can start from.
constexpr bool IsKeySubType(uint32_t subType)
{
    return subType == kSubKey || subType == kSubKeyB || subType == kSubKeyC;
}

/// A key frame, or a JPEG picture, which is one by itself.
constexpr bool IsKeyOrJpegSubType(uint32_t subType)
{
    return IsKeySubType(subType) || subType == kSubJpeg;
}

/// The pictures that follow a key frame: predicted and bidirectional ones.
constexpr bool IsPredictedSubType(uint32_t subType)
{
    return subType == kSubPredicted || subType == kSubPredictedB || subType == kSubBidirectional;
}

/// Encode types. Video and audio share the numbers: 8 is H.264 in a video frame and G.729 in an audio one, 9 is
/// MPEG-2 video or IMA ADPCM.
enum EncodeType : uint32_t {
    kEncodeMpeg4 = 1,
    kEncodeH264 = 2,
    kEncodeMjpeg = 3,
    kEncodeH264B = 4,
    kEncodeMjpeg2000 = 6,
    kEncodeH264C = 8,
    kEncodeMpeg2 = 9,
    kEncodeSvac = 11,
    kEncodeH265 = 12,
    kEncodeSvacB = 13, ///< SVAC whose unit headers have the top bit set.
    kEncodeH263 = 35,
    kEncodeFlv1 = 46, ///< Sorenson H.263.
    kEncodeAv1 = 54,
    kEncodePrivateVideo = 129, ///< Carried with PES boundary marks, parsed by no elementary-stream parser.
    kEncodeHik = 130,          ///< Another maker's private stream inside ASF payloads.
    kEncodeLiyuan = 131,       ///< Another maker's stream inside ASF payloads.

    kEncodePcm8 = 7,
    kEncodeG729 = 8,
    kEncodeImaAdpcm = 9,
    kEncodeG711UAlt = 10, ///< G.711 µ-law as the file writers also accept it.
    kEncodeG711A = 14,
    kEncodeAmr = 15,
    kEncodePcm16 = 16,
    kEncodeG711U = 22,
    kEncodeAac = 26,
    kEncodeG726_40 = 27,
    kEncodeG726_32 = 28,
    kEncodeG726_24 = 29,
    kEncodeG726_16 = 30,
    kEncodeMpegAudio = 31, ///< MPEG audio layer II.
    kEncodeMp3 = 33,
    kEncodeG7221 = 34,
    kEncodeG722 = 35,
    kEncodeOpus = 38,
    kEncodeG7221B = 41,
    kEncodeG7221C = 42,
    kEncodeAc3 = 49,
    kEncodeMpegAudioUnknownLayer = 129, ///< MPEG-1 audio whose layer the file analyzer decides frame by frame.
};

/// The three encode types of H.264.
constexpr bool IsH264(uint32_t encodeType)
{
    return encodeType == kEncodeH264 || encodeType == kEncodeH264B || encodeType == kEncodeH264C;
}

} // namespace Korvel
