// The internal frame records that every analyzer fills. Their byte layout is a contract between the analyzers, the
// frame queue and the conversions into the public record: the offsets are pinned below. They are packed, so never
// bind a reference or a pointer to one of their fields; copy the value.
#pragma once

#include "Sievra/SievraTypes.h"

#include <cstring>

namespace Korvel::Sievra {

#pragma pack(push, 1)

/// One frame as an analyzer cut it, 387 bytes. Zeroed before an analyzer fills it.
struct FrameInfo {
    uint32_t frameType;  ///< FrameType
    uint32_t subType;    ///< FrameSubType
    uint32_t encodeType; ///< EncodeType
    uint32_t streamType; ///< QZ_STREAM_TYPE
    /// The elementary-stream payload, inside the frame data. Points into the parser's input: valid until the
    /// parser's next input.
    const uint8_t* body;
    uint32_t bodyLength;
    const uint8_t* frameData; ///< The whole frame, headers included.
    uint32_t frameDataLength;
    QZ_TIME time;
    uint32_t timestamp; ///< Milliseconds.
    uint32_t frameSeq;
    /// 0 for a usable frame; kInvalidParse, kInvalidShort or kInvalidDecrypt for a damaged one. Analyzers whose frames
    /// carry their own length also use it as the parse state (see CStreamParseBase).
    uint32_t valid;
    uint8_t totalChannels;
    uint8_t currentChannel;
    const uint8_t* sideData;
    uint32_t sideDataLength;
    uint32_t encryptType;
    uint32_t encryptLength;
    uint16_t encryptOffset;
    uint8_t recordA1Flag; ///< 0 or 0x80
    uint16_t programCount;
    uint16_t programNumber;
    uint32_t frameRate;
    uint32_t width; ///< Displayed, after cropping.
    uint32_t height;
    uint32_t deinterlace;
    uint32_t pictureStructure; ///< 0 undetermined, 1 top field, 2 bottom field, 3 frame
    uint8_t rotationAngle;
    uint8_t field130;
    uint16_t rateNumerator;
    uint16_t rateDenominator;
    uint32_t samplesPerSec;
    uint32_t bitsPerSample;
    uint32_t channels;
    uint32_t bitsPerSec;
    uint8_t subType21Data[3];
    uint16_t subType22Words[2];
    uint32_t subType22Value;
    uint8_t subType22Bytes[2];
    uint16_t companyType;
    uint16_t companyHeaderLength;
    uint8_t encryptParameters168[16];
    uint32_t encryptParameter184;
    uint8_t encryptParameters188[16];
    uint32_t encryptRecordOffset;
    uint8_t encryptParameters208[32];
    uint8_t keyRecordIv[16];
    uint32_t keyRecordEncryptType; ///< 10..13
    uint8_t keyEncryptionKeyVersion[20];
    uint8_t encryptedVideoKey[16];
    uint32_t keyRecordOffset;
    uint32_t aesRecordOffset;
    uint8_t decrypted; ///< 1 when the analyzer has decrypted the body in place.
    uint8_t svcLayers;
    uint8_t svcLayerOrder;
    uint32_t lumaBitDepth;
    uint32_t recordB8Value;
    const uint8_t* svacOsdRecords; ///< 258-byte records held by the SVAC parser.
    uint32_t svacOsdCount;
    /// The units of the body as the analyzer found them; null when it kept none. Valid as long as the body.
    const QZ_UNIT_START* units;
    uint32_t unitCount;
    uint32_t codedWidth; ///< Before cropping.
    uint32_t codedHeight;
    uint32_t mp4ChunkSamples;
    uint32_t mp4ChunkSampleIndex;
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
};
static_assert(sizeof(FrameInfo) == 387);
static_assert(offsetof(FrameInfo, frameData) == 28 && offsetof(FrameInfo, time) == 40);
static_assert(offsetof(FrameInfo, valid) == 76 && offsetof(FrameInfo, sideData) == 82);
static_assert(offsetof(FrameInfo, encryptType) == 94 && offsetof(FrameInfo, recordA1Flag) == 104);
static_assert(offsetof(FrameInfo, frameRate) == 109 && offsetof(FrameInfo, pictureStructure) == 125);
static_assert(offsetof(FrameInfo, rateNumerator) == 131 && offsetof(FrameInfo, samplesPerSec) == 135);
static_assert(offsetof(FrameInfo, subType21Data) == 151 && offsetof(FrameInfo, subType22Value) == 158);
static_assert(offsetof(FrameInfo, companyType) == 164 && offsetof(FrameInfo, encryptParameters168) == 168);
static_assert(offsetof(FrameInfo, encryptRecordOffset) == 204 && offsetof(FrameInfo, keyRecordIv) == 240);
static_assert(offsetof(FrameInfo, keyEncryptionKeyVersion) == 260 && offsetof(FrameInfo, keyRecordOffset) == 296);
static_assert(offsetof(FrameInfo, decrypted) == 304 && offsetof(FrameInfo, lumaBitDepth) == 307);
static_assert(offsetof(FrameInfo, svacOsdRecords) == 315 && offsetof(FrameInfo, codedWidth) == 339);
static_assert(offsetof(FrameInfo, units) == 327);
static_assert(offsetof(FrameInfo, mp4ChunkSamples) == 347 && offsetof(FrameInfo, recordB9Value) == 355);
static_assert(offsetof(FrameInfo, masteringPrimaries) == 359 && offsetof(FrameInfo, whitePoint) == 371);
static_assert(offsetof(FrameInfo, maxMasteringLuminance) == 375 &&
              offsetof(FrameInfo, maxFrameAverageLightLevel) == 385);

/// Copies a picture's size and colour description: the shown and coded sizes, the colour codes, the mastering
/// display and the light levels.
inline void CopyPictureDescription(const FrameInfo& from, FrameInfo* to)
{
    to->width = from.width;
    to->height = from.height;
    to->codedWidth = from.codedWidth;
    to->codedHeight = from.codedHeight;
    to->colourPrimaries = from.colourPrimaries;
    to->transferCharacteristics = from.transferCharacteristics;
    to->matrixCoefficients = from.matrixCoefficients;
    std::memcpy(to->masteringPrimaries, from.masteringPrimaries, sizeof to->masteringPrimaries);
    std::memcpy(to->whitePoint, from.whitePoint, sizeof to->whitePoint);
    to->maxMasteringLuminance = from.maxMasteringLuminance;
    to->minMasteringLuminance = from.minMasteringLuminance;
    to->maxContentLightLevel = from.maxContentLightLevel;
    to->maxFrameAverageLightLevel = from.maxFrameAverageLightLevel;
}

/// The extension record of a native-format frame, 114 bytes.
struct ExtKVAVIFrameInfo {
    uint32_t frameSeq;
    uint8_t reserved4[4];
    uint32_t fogPresent;
    uint32_t fogThresholdMode;
    uint32_t fogThresholdIntensity;
    uint32_t fogAirLightMode;
    uint32_t fogAirLightIntensity;
    uint8_t customChangeType; ///< 1: the first bytes of a key-frame body are stored raised by customChangeValue.
    uint8_t customChangeLength;
    uint8_t customChangeValue;
    uint8_t reserved31;
    uint16_t blockColumns;
    uint16_t blockRows;
    uint16_t blockWidth;
    uint16_t blockHeight;
    uint16_t blockTableOffset;
    uint16_t blockTableLength; ///< 16 bytes a block.
    uint8_t fisheyeGain;
    uint8_t fisheyeDenoiseLevel;
    uint8_t fisheyeInstallStyle;
    uint8_t fisheyeCorrectMode;
    uint16_t fisheyeCircleX;
    uint16_t fisheyeCircleY;
    uint16_t fisheyeRadius;
    uint8_t ratioWidth;
    uint8_t ratioHeight;
    uint8_t ratioEncodeWidth;
    uint8_t ratioEncodeHeight;
    uint32_t signatureSampleLength;
    uint16_t signatureDataLength;
    uint8_t signatureDigestAlgorithm;
    uint8_t signatureEncryptAlgorithm;
    const uint8_t* signatureData; ///< A copy held by the analyzer.
    uint8_t recordB0Length;
    uint16_t recordB0Value;
    const uint8_t* recordB0Data;
    uint8_t recordB1Length;
    const uint8_t* recordB1Data;
    uint32_t sequenceDistance;
    uint32_t recordB3Value;
    uint8_t recordB3Bytes[2];
    uint8_t recordB4Bytes[2];
    uint16_t recordB4Offset;
    uint16_t recordB4Size;
    uint32_t subType;
};
static_assert(sizeof(ExtKVAVIFrameInfo) == 114);
static_assert(offsetof(ExtKVAVIFrameInfo, customChangeType) == 28 && offsetof(ExtKVAVIFrameInfo, blockColumns) == 32);
static_assert(offsetof(ExtKVAVIFrameInfo, fisheyeGain) == 44 && offsetof(ExtKVAVIFrameInfo, ratioWidth) == 54);
static_assert(offsetof(ExtKVAVIFrameInfo, signatureData) == 66 && offsetof(ExtKVAVIFrameInfo, recordB0Data) == 77);
static_assert(offsetof(ExtKVAVIFrameInfo, recordB1Data) == 86 && offsetof(ExtKVAVIFrameInfo, sequenceDistance) == 94);
static_assert(offsetof(ExtKVAVIFrameInfo, recordB4Bytes) == 104 && offsetof(ExtKVAVIFrameInfo, subType) == 110);

#pragma pack(pop)

} // namespace Korvel::Sievra
