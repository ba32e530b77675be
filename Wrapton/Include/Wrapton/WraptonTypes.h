// The packaging library's records: what the conversion service hands a writer, and what the writer hands back.
// All are packed, little-endian and begin with their own size; producers zero them before filling them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvel::Wrapton {

/// The output containers. The numbers are fixed.
enum PackageType : uint32_t {
    kPackageMp4 = 0,
    kPackageAsfFile = 1,
    kPackageAvi = 2,
    kPackageKav = 3,
    kPackageFlvFile = 4,
    kPackageAsfStream = 5,
    kPackageMov = 6,
    kPackage3gp = 7, ///< Written only through the file component.
    kPackageFlvStream = 8,
    kPackageRtp = 9,
    kPackageTs = 10,
    kPackagePs = 11,
    kPackageMp4NoSeek = 12,
    kPackageMkv = 13,
    kPackageMp464 = 14,
    kPackageMov64 = 15,
    kPackageWav = 16,
    kPackageKvPs = 17,
    kPackageVindoPs = 18,
    kPackageKav2 = 19,
    kPackageQxPs = 20,
    kPackageTamorPs = 21,
    kPackageTamorTs = 22,
    kPackageOstraTs = 24,
    kPackageKvTs = 25,
    kPackageMp3 = 26,
    kPackageQbav = 27,
    kPackageZrav = 28,
};

/// Result codes of the flat interface.
enum WT_ERROR : uint32_t {
    WT_OK = 0,
    WT_NO_HANDLE = 1,
    WT_BAD_ARGUMENT = 3,
    WT_OUT_OF_MEMORY = 4,
    WT_FRAME_REFUSED = 5,
};

/// A part of an output chunk that lies apart from the others in memory.
struct WTOutputPiece {
    const uint8_t* data;
    uint32_t length;
};
/// Takes one chunk as pieces that belong one after the other from the absolute position `offset`: 0 when it took
/// them (written or failed, as for a whole chunk). Any other answer makes the writer join the pieces and send the
/// chunk through its output callback after all.
using WTOutputPieces = int (*)(const WTOutputPiece* pieces, uint32_t count, uint64_t offset, void* user);

#pragma pack(push, 1)

struct WTOutputInfo;
struct WTOutFrameInfo;

using WTAllocate = void* (*)(uint32_t size);
using WTRelease = void (*)(void* data, uint32_t size);
using WTOutput = int (*)(WTOutputInfo* output, void* user);
using WTOutputEx = int (*)(WTOutputInfo* output, void* frame, void* user);

/// The create record of a writer, 44 bytes.
struct WTCreateParam {
    uint32_t size; ///< At least 44 for the extended output callback to be taken.
    void* user;
    WTAllocate allocate; ///< Null: the writer allocates by itself.
    WTRelease release;
    WTOutput output;
    WTOutputEx outputEx;
};
static_assert(sizeof(WTCreateParam) == 44 && offsetof(WTCreateParam, outputEx) == 36);

/// One frame for a writer, 268 bytes.
/// Where a unit of an Annex-B payload begins: its start code's offset in the payload and the code's length, 3 or 4.
struct WTUnitStart {
    uint32_t offset;
    uint32_t codeLength;
};
static_assert(sizeof(WTUnitStart) == 8);

struct WTFrameInfo {
    uint32_t size; ///< Must be 268.
    const uint8_t* data;
    uint32_t length;
    uint32_t frameType;
    uint32_t subType;
    uint32_t encodeType;
    uint32_t timestamp; ///< Milliseconds; 0 means none.
    uint32_t time;      ///< Seconds since 1970, as local time; 0 means none.
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
    uint32_t interlace;
    uint32_t samplesPerSec;
    uint32_t bitsPerSample;
    uint32_t channels;
    uint32_t bitRate;
    /// Audio: samples that its encoder put before the sound and that its timestamp does not already allow for: the
    /// heard sound begins that much after the timestamp. MP4 skips them by an edit; the others play them.
    uint16_t primingSamples;
    uint16_t encryptOffset;
    uint32_t encryptLength;
    uint32_t sequence;     ///< 0 means none.
    uint8_t discontinuity; ///< 1 when frames were lost before this one.
    uint8_t fisheyeCorrectMode;
    uint16_t fisheyeRadius;
    uint16_t fisheyeCircleX;
    uint16_t fisheyeCircleY;
    uint8_t fisheyeInstallStyle;
    uint8_t reserved89[3];
    /// The units of the video payload in order, as its reader found them; null when unknown. A writer that needs
    /// the units takes them from here after checking each, and finds them itself without.
    const WTUnitStart* units;
    uint32_t unitCount;
    uint8_t reserved104[120];
    uint32_t customDataLength;
    const uint8_t* customData;
    uint8_t svcLayer;
    uint8_t svcChannel;
    uint8_t audioTracks;
    uint8_t audioTrackIndex;
    uint32_t gridFlag;
    uint32_t gridColumns;
    uint32_t gridRows;
    const uint8_t* gridEntries; ///< columns × rows entries of 16 bytes.
    uint32_t rotation;
    uint16_t companyType;
    uint16_t companyHeaderLength;
};
static_assert(sizeof(WTFrameInfo) == 268);
static_assert(offsetof(WTFrameInfo, encryptOffset) == 70 && offsetof(WTFrameInfo, sequence) == 76);
static_assert(offsetof(WTFrameInfo, fisheyeInstallStyle) == 88 && offsetof(WTFrameInfo, customDataLength) == 224);
static_assert(offsetof(WTFrameInfo, svcLayer) == 236 && offsetof(WTFrameInfo, gridFlag) == 240);
static_assert(offsetof(WTFrameInfo, units) == 92 && offsetof(WTFrameInfo, unitCount) == 100);
static_assert(offsetof(WTFrameInfo, gridEntries) == 252 && offsetof(WTFrameInfo, companyType) == 264);

/// The header record, 384 bytes; null is accepted by every writer but RTP.
struct WTHeaderInfo {
    uint32_t size; ///< 384
    uint32_t videoPresent;
    uint32_t videoEncodeType;
    uint8_t reserved12[8];
    int32_t videoFrameRate;
    uint8_t reserved24[108];
    uint32_t audioPresent;
    uint32_t audioEncodeType;
    uint8_t reserved140[120];
    uint32_t mp4PreHeaderLength;
    uint32_t baseTimestamp; ///< 0xFFFFFFFF: none.
    uint32_t useSystemTime;
    uint32_t timeScale;
    uint8_t osdFlag;
    uint8_t osdLength;
    uint8_t checkType; ///< Data-check method + 1; 0 keeps the default.
    uint8_t noCheck;
    uint8_t reserved280[104];
};
static_assert(sizeof(WTHeaderInfo) == 384 && offsetof(WTHeaderInfo, audioPresent) == 132);
static_assert(offsetof(WTHeaderInfo, mp4PreHeaderLength) == 260 && offsetof(WTHeaderInfo, osdFlag) == 276);

enum OffsetType : uint32_t { kOffsetAbsolute = 0, kOffsetAppend = 1 };

/// One piece of output, 32 bytes. The bytes are the writer's, valid during the callback only.
struct WTOutputInfo {
    uint32_t size; ///< 32
    const uint8_t* data;
    uint32_t length;
    uint32_t offsetType; ///< OffsetType
    uint32_t offset32;
    uint64_t offset;
};
static_assert(sizeof(WTOutputInfo) == 32 && offsetof(WTOutputInfo, offset) == 24);

/// The frame just written, beside its output, for the extended callback; 156 bytes.
struct WTOutFrameInfo {
    uint32_t valid;
    uint32_t frameType;
    uint32_t subType;
    uint64_t pts;
    uint64_t dts; ///< All ones for audio frames of the transport-stream writer.
    uint32_t one; ///< 1
    uint32_t encodeType;
    uint32_t widthOrChannels;
    uint32_t heightOrBitsPerSample;
    uint32_t frameRateOrSampleRate;
    /// Audio: the bit rate in the first four bytes. Video of the KAV writer: the date as six bytes, year − 2000,
    /// month, day, hour, minute, second; audio of the KAV writer: the same at 52.
    uint8_t tail48[10];
    uint8_t reserved58[98];
};
static_assert(sizeof(WTOutFrameInfo) == 156 && offsetof(WTOutFrameInfo, encodeType) == 32);
static_assert(offsetof(WTOutFrameInfo, tail48) == 48);

/// A piece of output that the caller must write again at a given place, 24 bytes.
struct WTBackupInfo {
    uint32_t size;
    const uint8_t* data; ///< The writer's.
    uint32_t length;     ///< 0: nothing to back up.
    uint32_t offsetType;
    uint32_t position;
};
static_assert(sizeof(WTBackupInfo) == 24);

/// The most bytes of custom data that the RTP writer puts in front of each video packet, and of each audio packet.
constexpr uint32_t kRtpMaxCustomLength = 127;
constexpr uint32_t kRtpMaxAudioCustomLength = 4;

/// The RTP writer's parameters, 96 bytes. The writer copies the bytes that the three pointers lead to.
struct WTRtpParam {
    uint32_t size; ///< 96
    uint32_t maxPacketLength;
    uint32_t sequence;
    uint32_t timestamp;
    uint32_t ssrc;
    uint32_t audioSampleRate;
    uint32_t payloadType;
    uint8_t reserved28[4];
    const uint8_t* extensionData;
    uint32_t extensionLength;
    uint8_t reserved44[4];
    const uint8_t* customData;
    uint32_t customLength;
    uint32_t outputAll;
    uint32_t audioPayloadType;
    uint8_t reserved68[4];
    const uint8_t* audioCustomData;
    uint8_t audioCustomLength;
    uint8_t reserved81[3];
    uint32_t audioSequence;
    uint32_t audioTimestamp;
    uint32_t audioSsrc;
};
static_assert(sizeof(WTRtpParam) == 96 && offsetof(WTRtpParam, extensionData) == 32);
static_assert(offsetof(WTRtpParam, customData) == 48 && offsetof(WTRtpParam, audioCustomData) == 72);
static_assert(offsetof(WTRtpParam, audioSequence) == 84 && offsetof(WTRtpParam, audioSsrc) == 92);

#pragma pack(pop)

} // namespace Korvel::Wrapton
