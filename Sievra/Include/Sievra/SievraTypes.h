// The parsing library's public numbers and records: what crosses from it to the conversion service.
#pragma once

#include "common/FrameCodes.h"

#include <cstddef>
#include <cstdint>

namespace Korvel::Sievra {

/// Status codes of the parsing library's functions.
enum QZ_ERROR : int32_t {
    QZ_OK = 0,
    QZ_INVALID_HANDLE = 1,
    QZ_TYPE_NOT_SUPPORTED = 2,
    QZ_NO_ANALYZER = 3,
    QZ_THREAD_FAILED = 4,
    QZ_CLOSE_THREAD_FAILED = 5,
    QZ_BAD_PARAMETER = 6,
    QZ_INDEX_OUT_OF_RANGE = 7,
    QZ_FILE_SIZE_ZERO = 8,
    QZ_FILE_BAD_FORMAT = 9, ///< The file lacks the part that its format requires, or has it damaged.
    QZ_FILE_READ_ERROR = 10,
    QZ_FILE_OPEN_ERROR = 11,
    QZ_BUFFER_OVERFLOW = 12,
    QZ_OUT_OF_MEMORY = 13,
    QZ_NO_FRAME = 14,
    QZ_TYPE_UNKNOWN = 15,
};

/// Source formats. The numbers are fixed: callers and stored settings use them.
enum QZ_STREAM_TYPE : uint32_t {
    QZ_STREAM_UNKNOWN = 0,
    QZ_STREAM_KVPT = 3,
    QZ_STREAM_NEW = 4,
    QZ_STREAM_HB = 5,
    QZ_STREAM_AUDIO = 6,
    QZ_STREAM_PS = 7,
    QZ_STREAM_KVAV = 8,
    QZ_STREAM_ASF = 9,
    QZ_STREAM_RAW = 11,
    QZ_STREAM_TS = 12,
    QZ_STREAM_SVC = 13,
    QZ_STREAM_AVI = 14,
    QZ_STREAM_MP4 = 15,
    QZ_STREAM_CGI = 16,
    QZ_STREAM_WAV = 17,
    QZ_STREAM_FLV = 18,
    QZ_STREAM_MKV = 19,
    QZ_STREAM_RTP = 20,
    QZ_STREAM_MPEG4 = 21,
    QZ_STREAM_H264 = 22,
    QZ_STREAM_H265 = 23,
    QZ_STREAM_MPEG2 = 25,
    QZ_STREAM_SVAC = 26,
    QZ_STREAM_VOB = 28,
    QZ_STREAM_RM = 30,
    QZ_STREAM_KVPS = 31,
    QZ_STREAM_HENGYI = 129,
    QZ_STREAM_HUANGHE = 130,
    QZ_STREAM_LANGCHI = 131,
    QZ_STREAM_TDWY = 132,
    QZ_STREAM_DALI = 133,
    QZ_STREAM_LVFF = 134,
    QZ_STREAM_H3C = 135,
    QZ_STREAM_FENGDA = 136,
    QZ_STREAM_MDVRX = 137,
    QZ_STREAM_PU8000 = 138,
    QZ_STREAM_DVR = 139,
    QZ_STREAM_IFV = 140,
    QZ_STREAM_264DV = 141,
    QZ_STREAM_ZWSJ = 142,
    QZ_STREAM_SANLI = 143,
    QZ_STREAM_HIKPRIV = 144,
    QZ_STREAM_HIKPS = 145,
    QZ_STREAM_STAR = 146,
    QZ_STREAM_LIYUAN = 147,
    QZ_STREAM_KAER = 148,
    QZ_STREAM_SSAV = 149,
    QZ_STREAM_PNAV = 150,
    QZ_STREAM_STAR_EX = 152,
    QZ_STREAM_CREARO = 154,
    QZ_STREAM_MP3 = 155,
    QZ_STREAM_AAC = 156,
    QZ_STREAM_XGZT = 157,
    QZ_STREAM_HB_V30 = 158,
    QZ_STREAM_LANXING = 159,
    QZ_STREAM_MP4_FRAGMENT = 160,
    QZ_STREAM_MJPEG = 161,
    QZ_STREAM_OLD_NATIVE = 194,
    QZ_STREAM_QBAV = 195,
    QZ_STREAM_ZRAV = 196,
};

/// Validity codes of a damaged frame.
enum FrameValidity : uint32_t {
    kFrameUsable = 0,
    kInvalidParse = 9,   ///< The elementary-stream parse failed.
    kInvalidShort = 11,  ///< Cut short, such as a lone field.
    kInvalidDecrypt = 13 ///< Could not be decrypted.
};

#pragma pack(push, 1)

/// Date and time of a frame.
struct QZ_TIME {
    uint32_t year;
    uint32_t month; ///< 1..12
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t millisecond;
};
static_assert(sizeof(QZ_TIME) == 28);

#pragma pack(pop)

/// Where a unit of an Annex-B body begins: its start code's offset in the body and the code's length, 3 or 4.
struct QZ_UNIT_START {
    uint32_t offset;
    uint32_t codeLength;
};
static_assert(sizeof(QZ_UNIT_START) == 8);

/// The public frame record that QZ_GetOneFrame fills. Naturally aligned; the gaps are left as the caller had them.
struct QZ_FRAME_INFO {
    uint32_t frameType;
    uint32_t subType;
    uint32_t encodeType;
    uint32_t streamType;
    const uint8_t* body;
    uint32_t bodyLength;
    uint8_t reserved28[4];
    const uint8_t* frameData;
    uint32_t frameDataLength;
    QZ_TIME time;
    uint32_t timestamp;
    uint32_t frameSeq;
    uint32_t frameRate;
    uint32_t width;
    uint32_t height;
    uint32_t deinterlace;
    uint8_t reserved96[4];
    uint32_t samplesPerSec;
    uint32_t bitsPerSample;
    uint32_t channels;
    uint32_t valid;
    uint32_t fogPresent;
    uint32_t fogThresholdMode;
    uint32_t fogThresholdIntensity;
    uint32_t fogAirLightMode;
    uint32_t fogAirLightIntensity;
    uint8_t svcLayers;
    uint8_t svcLayerOrder;
    uint16_t companyType;
    uint16_t companyHeaderLength;
    uint8_t totalChannels;
    uint8_t currentChannel;
    uint32_t encryptType;
    uint32_t encryptLength;
    uint8_t customChangeType;
    uint8_t customChangeLength;
    uint8_t customChangeValue;
    uint8_t reserved155;
    uint16_t rateNumerator;
    uint16_t rateDenominator;
    uint16_t blockColumns;
    uint16_t blockRows;
    uint16_t blockWidth;
    uint16_t blockHeight;
    uint16_t blockTableOffset;
    uint16_t blockTableLength;
    uint8_t fisheyeGain;
    uint8_t fisheyeDenoiseLevel;
    uint8_t fisheyeInstallStyle;
    uint8_t fisheyeCorrectMode;
    uint16_t fisheyeCircleX;
    uint16_t fisheyeCircleY;
    uint16_t fisheyeRadius;
    uint16_t encryptOffset;
    uint32_t pictureStructure;
    uint8_t ratioWidth;
    uint8_t ratioHeight;
    uint8_t ratioEncodeWidth;
    uint8_t ratioEncodeHeight;
    uint32_t signatureSampleLength;
    uint16_t signatureDataLength;
    uint8_t signatureDigestAlgorithm;
    uint8_t signatureEncryptAlgorithm;
    const uint8_t* signatureData;
    uint8_t rotationAngle;
    uint8_t recordB0Length;
    uint16_t recordB0Value;
    uint8_t reserved212[4];
    const uint8_t* recordB0Data;
    uint32_t bitsPerSec;
    uint8_t reserved228[4];
    const uint8_t* sideData;
    uint32_t sideDataLength;
    uint8_t field130;
    uint8_t recordB1Length;
    uint8_t recordA1Flag;
    uint8_t reserved247;
    const uint8_t* recordB1Data;
    uint32_t sequenceDistance;
    uint32_t recordB3Value;
    uint8_t recordB3Bytes[2];
    uint16_t programCount;
    uint16_t programNumber;
    uint8_t recordB4Bytes[2];
    uint16_t recordB4Offset;
    uint16_t recordB4Size;
    uint8_t subType21Data[3];
    uint8_t reserved279;
    uint16_t subType22Words[2];
    uint8_t subType22Bytes[2];
    uint16_t encryptParameter16;
    uint8_t encryptParameters188[16];
    uint8_t encryptParameters168[16];
    uint32_t subType22Value;
    uint8_t reserved324[20];
    uint8_t keyEncryptionKeyVersion[20];
    uint8_t reserved364[16];
    uint32_t lumaBitDepth;
    uint32_t recordB8Value;
    uint8_t reserved388[4];
    const uint8_t* svacOsdRecords;
    uint32_t svacOsdCount;
    uint32_t codedWidth;
    uint32_t codedHeight;
    uint8_t recordB9Value;
    uint8_t colourPrimaries;
    uint8_t transferCharacteristics;
    uint8_t matrixCoefficients;
    uint16_t masteringPrimaries[6];
    uint16_t whitePoint[2];
    uint32_t maxMasteringLuminance;
    uint32_t minMasteringLuminance;
    uint16_t maxContentLightLevel;
    uint16_t maxFrameAverageLightLevel;
    uint8_t decrypted;
    uint8_t reserved445[3];
    /// The units of the body in order, as the analyzer found them while cutting the frame; null when it kept none.
    /// Valid as long as the body.
    const QZ_UNIT_START* units;
    uint32_t unitCount;
    uint8_t reserved460[92];
};
static_assert(sizeof(QZ_FRAME_INFO) == 552);
static_assert(offsetof(QZ_FRAME_INFO, frameData) == 32 && offsetof(QZ_FRAME_INFO, time) == 44);
static_assert(offsetof(QZ_FRAME_INFO, frameRate) == 80 && offsetof(QZ_FRAME_INFO, valid) == 112);
static_assert(offsetof(QZ_FRAME_INFO, svcLayers) == 136 && offsetof(QZ_FRAME_INFO, encryptType) == 144);
static_assert(offsetof(QZ_FRAME_INFO, decrypted) == 444 && offsetof(QZ_FRAME_INFO, units) == 448);
static_assert(offsetof(QZ_FRAME_INFO, customChangeType) == 152 && offsetof(QZ_FRAME_INFO, blockColumns) == 160);
static_assert(offsetof(QZ_FRAME_INFO, fisheyeGain) == 172 && offsetof(QZ_FRAME_INFO, encryptOffset) == 182);
static_assert(offsetof(QZ_FRAME_INFO, pictureStructure) == 184 && offsetof(QZ_FRAME_INFO, signatureData) == 200);
static_assert(offsetof(QZ_FRAME_INFO, rotationAngle) == 208 && offsetof(QZ_FRAME_INFO, recordB0Data) == 216);
static_assert(offsetof(QZ_FRAME_INFO, bitsPerSec) == 224 && offsetof(QZ_FRAME_INFO, sideData) == 232);
static_assert(offsetof(QZ_FRAME_INFO, field130) == 244 && offsetof(QZ_FRAME_INFO, recordB1Data) == 248);
static_assert(offsetof(QZ_FRAME_INFO, sequenceDistance) == 256 && offsetof(QZ_FRAME_INFO, programCount) == 266);
static_assert(offsetof(QZ_FRAME_INFO, recordB4Bytes) == 270 && offsetof(QZ_FRAME_INFO, subType21Data) == 276);
static_assert(offsetof(QZ_FRAME_INFO, subType22Words) == 280 && offsetof(QZ_FRAME_INFO, encryptParameter16) == 286);
static_assert(offsetof(QZ_FRAME_INFO, encryptParameters188) == 288 && offsetof(QZ_FRAME_INFO, subType22Value) == 320);
static_assert(offsetof(QZ_FRAME_INFO, keyEncryptionKeyVersion) == 344 && offsetof(QZ_FRAME_INFO, lumaBitDepth) == 380);
static_assert(offsetof(QZ_FRAME_INFO, svacOsdRecords) == 392 && offsetof(QZ_FRAME_INFO, codedWidth) == 404);
static_assert(offsetof(QZ_FRAME_INFO, recordB9Value) == 412 && offsetof(QZ_FRAME_INFO, masteringPrimaries) == 416);
static_assert(offsetof(QZ_FRAME_INFO, maxMasteringLuminance) == 432 && offsetof(QZ_FRAME_INFO, decrypted) == 444);

#pragma pack(push, 1)

/// The index entry of one frame of a parsed file, 80 bytes.
struct IndexInfo {
    uint64_t payloadPosition; ///< File offset of the frame's payload.
    uint64_t framePosition;   ///< File offset of the frame's first byte ("fileoffset").
    uint64_t index;           ///< Counted from 0 ("fileindex").
    uint8_t reserved[56];
};
static_assert(sizeof(IndexInfo) == 80);

/// The summary of a parsed file, 128 bytes.
struct FileInfo {
    uint32_t fileLengthLow;
    uint32_t createTime;
    uint32_t duration; ///< Seconds.
    uint32_t frameCount;
    uint32_t videoFrameCount;
    uint32_t audioFrameCount;
    uint32_t keyFrameCount;
    uint32_t largestFrameSize;
    uint64_t fileLength;
    uint64_t startTime; ///< Milliseconds: the time of the first frame that the head of the file dates.
    uint64_t endTime;   ///< Milliseconds: the time that the tail of the file gives.
    uint8_t isMp3;      ///< 1 when the file holds audio only.
    uint8_t reserved57[71];
};
static_assert(sizeof(FileInfo) == 128 && offsetof(FileInfo, fileLength) == 32 && offsetof(FileInfo, isMp3) == 56);
static_assert(offsetof(FileInfo, startTime) == 40 && offsetof(FileInfo, endTime) == 48);

#pragma pack(pop)

} // namespace Korvel::Sievra
