#include "KvavRecords.h"

#include "Log.h"
#include "Tools/Checksum.h"
#include "Tools/QZDecrypt.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace Korvel::Sievra {

namespace {

using namespace Kav;

// Data sub types of kinds 0xF1 and 0xF2 by sub-kind; the PNAV dialect knows the first 15 only.
constexpr uint8_t kDataSubTypes[] = {15, 0,  0, 0, 0,  7,  0,  0,  13, 12, 10, 9,  17,
                                     14, 11, 0, 0, 22, 21, 23, 29, 24, 25, 26, 27, 28};
constexpr uint32_t kPnavDataSubTypes = 15;

/// How a record is read: its length, and whether its content is taken (a record can count only as 4 bytes).
struct RecordExtent {
    uint32_t length;
    bool take;
};

uint32_t ByteOneLength(ByteView record)
{
    const uint8_t length = record.size() > 1 ? record[1] : 0;
    return length ? length : 4;
}

/// The lengths both dialects give the tags from 0x80 to 0x9C.
std::optional<RecordExtent> SharedExtent(uint8_t tag, ByteView record)
{
    const uint8_t byte1 = record.size() > 1 ? record[1] : 0;
    switch (tag) {
    case 0x80:
    case 0x81:
    case 0x83:
    case 0x84:
    case 0x85:
    case 0x89:
    case 0x8B:
    case 0x94:
    case 0x96: return RecordExtent{4, true};
    case 0x82:
    case 0x88:
    case 0x8A:
    case 0x8C:
    case 0x91:
    case 0x92:
    case 0x93:
    case 0x95:
    case 0x9A:
    case 0x9B: return RecordExtent{8, true};
    case 0x99: return RecordExtent{8u + uint16_t(byte1 * 16 * (record.size() > 2 ? record[2] : 0)), true};
    case 0x9C: return RecordExtent{8u + (record.size() > 5 ? LoadU16LE(record.data() + 4) : 0u), true};
    default: return std::nullopt;
    }
}

RecordExtent KvavExtent(uint8_t tag, ByteView record)
{
    if (const std::optional<RecordExtent> shared = SharedExtent(tag, record))
        return *shared;
    const uint8_t byte1 = record.size() > 1 ? record[1] : 0;
    switch (tag) {
    case 0xA0:
    case 0xA1: return {4, true};
    case 0xB0:
    case 0xB1:
    case 0xB3:
    case 0xB4:
    case 0xB6: return byte1 > 2 ? RecordExtent{byte1, true} : RecordExtent{4, false};
    case 0xB5:
        if (byte1 > kMaxKeyRecordLength) {
            QZ_LOG(Platform::kLogWarn, "Maybe some wrong in 0xb5 extFrame!\n");
            return {4, false};
        }
        return byte1 > 2 ? RecordExtent{byte1, true} : RecordExtent{4, false};
    case 0xB2:
    case 0xB8:
    case 0xB9: return {ByteOneLength(record), true};
    default: return {tag >= 0xB7 ? ByteOneLength(record) : 4u, false};
    }
}

RecordExtent PnavExtent(uint8_t tag, ByteView record)
{
    if (const std::optional<RecordExtent> shared = SharedExtent(tag, record))
        return *shared;
    const uint8_t byte1 = record.size() > 1 ? record[1] : 0;
    switch (tag) {
    case 0xB0:
    case 0xB2:
    case 0xB3: return {ByteOneLength(record), true};
    case 0xB1: return byte1 > 2 ? RecordExtent{byte1, true} : RecordExtent{4, false};
    default: return {tag >= 0xB4 ? ByteOneLength(record) : 4u, false};
    }
}

uint32_t InterlaceOf(uint8_t code)
{
    return code == 1 ? 1 : code == 2 ? 0 : 2;
}

uint32_t AudioBitRate(uint8_t code, uint32_t current)
{
    switch (code) {
    case 30:
    case 41: return 16000;
    case 29:
    case 42:
    case 43: return 24000;
    case 28:
    case 34:
    case 44: return 32000;
    case 27: return 40000;
    case 36: return 48000;
    default: return current;
    }
}

constexpr uint32_t kLongAudioBitRates[] = {0,      16000,  32000,  5300,   6300,   8000,   24000,  40000,
                                           48000,  56000,  64000,  80000,  96000,  112000, 128000, 144000,
                                           160000, 192000, 224000, 256000, 320000, 384000};

uint32_t KeyRecordType(uint8_t algorithm, bool keyExchangeSeen)
{
    switch (algorithm) {
    case 1: return keyExchangeSeen ? kEncryptAes256B : kEncryptAes256;
    case 2: return kEncryptSm4Ofb;
    case 3: return kEncryptSm4Ecb;
    case 4: return kEncryptSm1Ofb;
    case 5: return kEncryptSm1Ecb;
    case 6: return kEncryptOutside;
    default: return kEncryptNone;
    }
}

uint32_t GmType(uint8_t algorithm)
{
    switch (algorithm) {
    case 1: return kEncryptSm1Ecb;
    case 2: return kEncryptSm4Ecb;
    case 3: return kEncryptSm1Ofb;
    case 4: return kEncryptSm4Ofb;
    default: return kEncryptNone;
    }
}

bool IsPredicted(uint32_t frameType, uint32_t subType)
{
    return frameType == kFrameVideo && (subType == 1 || subType == 19 || subType == 2);
}

/// Takes the fields of one record whose bytes (tag first) are `r`, wholly inside the area.
void TakeRecord(ByteView r, uint32_t position, KvavDialect dialect, bool keyExchangeSeen, FrameInfo* frame,
                ExtKVAVIFrameInfo* ext, RecordTable* table, CDataCopyList* copies)
{
    const uint8_t* p = r.data();
    const bool pnav = dialect == KvavDialect::Pnav;
    switch (p[0]) {
    case 0x80:
        frame->deinterlace = InterlaceOf(p[1]);
        frame->width = p[2] * 8u;
        frame->height = p[3] * 8u;
        break;
    case 0x81:
        frame->encodeType = pnav && p[2] >= 15 ? 0 : VideoEncodeType(p[2]);
        frame->frameRate = p[3];
        if (!pnav && IsPredicted(frame->frameType, frame->subType)) {
            table->savedFrameRate = p[3];
            table->hasFrameRate = true;
        }
        break;
    case 0x82:
        frame->deinterlace = InterlaceOf(p[1]);
        frame->width = LoadU16LE(p + 4);
        frame->height = LoadU16LE(p + 6);
        break;
    case 0x83:
        frame->channels = p[1];
        frame->encodeType = AudioEncodeType(p[2]);
        frame->bitsPerSample = AudioBitsPerSample(p[2]);
        frame->samplesPerSec = SampleRate(p[3]);
        if (!pnav)
            frame->bitsPerSec = AudioBitRate(p[2], frame->bitsPerSec);
        break;
    case 0x85:
        ext->customChangeType = p[1];
        ext->customChangeLength = p[2];
        ext->customChangeValue = p[3];
        break;
    case 0x88:
        table->hasDataCheck = true;
        std::memcpy(table->dataCheck, p, 8);
        break;
    case 0x89: {
        const uint32_t type = uint32_t(p[1]) + 1;
        frame->encryptType = type >= 1 && type <= 3 ? type : 0;
        frame->encryptOffset = 0;
        table->encryption = int32_t(position);
        table->wholeEncryption = int32_t(position);
        break;
    }
    case 0x8A:
        frame->encodeType = pnav && p[2] >= 15 ? 0 : VideoEncodeType(p[2]);
        frame->rateNumerator = LoadU16LE(p + 4);
        frame->rateDenominator = LoadU16LE(p + 6);
        break;
    case 0x8B: frame->rotationAngle = p[1]; break;
    case 0x8C: {
        frame->channels = p[2];
        frame->encodeType = AudioEncodeType(p[3]);
        frame->bitsPerSample = AudioBitsPerSample(p[3]);
        frame->samplesPerSec = SampleRate(p[4]);
        const uint8_t code = p[5];
        if (pnav)
            frame->bitsPerSec = code == 1 ? 16000 : code == 2 ? 32000 : 0;
        else
            frame->bitsPerSec = code < std::size(kLongAudioBitRates) ? kLongAudioBitRates[code] : 0;
        break;
    }
    case 0x91:
        ext->fisheyeGain = p[1];
        ext->fisheyeDenoiseLevel = p[2];
        ext->fisheyeInstallStyle = p[3];
        break;
    case 0x92:
        frame->companyType = LoadU16LE(p + 2);
        frame->companyHeaderLength = LoadU16LE(p + 4);
        break;
    case 0x93:
        ext->fogPresent = 1;
        ext->fogThresholdMode = p[1];
        ext->fogThresholdIntensity = p[2];
        ext->fogAirLightMode = p[3];
        ext->fogAirLightIntensity = p[4];
        break;
    case 0x94:
        frame->svcLayers = p[1];
        frame->currentChannel = p[2];
        table->scalable = true;
        break;
    case 0x95: {
        const uint32_t type = uint32_t(p[1]) + 1;
        frame->encryptType = type >= 1 && type <= 7 ? type : 0;
        frame->encryptOffset = LoadU16LE(p + 2);
        frame->encryptLength = LoadU32LE(p + 4);
        table->encryptOffset = frame->encryptOffset;
        table->encryption = int32_t(position);
        table->partialEncryption = int32_t(position);
        break;
    }
    case 0x96:
        frame->totalChannels = p[1];
        frame->field130 = p[2];
        break;
    case 0x99:
        ext->blockColumns = p[1];
        ext->blockRows = p[2];
        ext->blockWidth = LoadU16LE(p + 3);
        ext->blockHeight = LoadU16LE(p + 5);
        ext->blockTableOffset = uint16_t(position + kHeaderSize + 8);
        ext->blockTableLength = uint16_t(p[1] * 16 * p[2]);
        break;
    case 0x9A:
        ext->fisheyeCorrectMode = p[1];
        ext->fisheyeCircleX = LoadU16LE(p + 2);
        ext->fisheyeCircleY = LoadU16LE(p + 4);
        ext->fisheyeRadius = LoadU16LE(p + 6);
        break;
    case 0x9B:
        ext->ratioWidth = p[1];
        ext->ratioHeight = p[2];
        ext->ratioEncodeWidth = p[3];
        ext->ratioEncodeHeight = p[4];
        break;
    case 0x9C: {
        // A record cut off by the end of the area gives only the data that is there, and says so in its length,
        // which is what the copy's readers take it by.
        const ByteView data = Slice(r, 8, LoadU16LE(p + 4));
        ext->signatureSampleLength = LoadU24LE(p + 1);
        ext->signatureDataLength = uint16_t(data.size());
        ext->signatureDigestAlgorithm = p[6] == 0;
        ext->signatureEncryptAlgorithm = p[7] == 0;
        ext->signatureData = copies->Copy(data);
        if (!ext->signatureData)
            ext->signatureDataLength = 0;
        break;
    }
    case 0xA0:
        if (!pnav)
            frame->time.millisecond = LoadU16LE(p + 2);
        break;
    case 0xA1:
        if (!pnav)
            frame->recordA1Flag = p[1] & 0x80;
        break;
    case 0xB0:
        if (r.size() >= 8) {
            ext->recordB0Value = LoadU16LE(p + 2);
            const ByteView data = Slice(r, 8, p[7]);
            ext->recordB0Length = uint8_t(data.size());
            ext->recordB0Data = copies->Copy(data);
            if (!ext->recordB0Data)
                ext->recordB0Length = 0;
        }
        break;
    case 0xB1: {
        const ByteView data = Slice(r, 2);
        ext->recordB1Length = uint8_t(data.size());
        ext->recordB1Data = copies->Copy(data);
        if (!ext->recordB1Data)
            ext->recordB1Length = 0;
        break;
    }
    case 0xB2:
        if (r.size() >= 4)
            ext->sequenceDistance = frame->frameSeq - LoadU16LE(p + 2);
        break;
    case 0xB3:
        if (r.size() >= 8) {
            ext->recordB3Value = uint32_t(LoadU16LE(p + 2)) | uint32_t(LoadU16LE(p + 6)) << 16;
            ext->recordB3Bytes[0] = p[4];
            ext->recordB3Bytes[1] = p[5];
        }
        break;
    case 0xB4:
        if (!pnav && r.size() >= 4) {
            ext->recordB4Bytes[0] = p[3];
            ext->recordB4Bytes[1] = p[2];
            ext->recordB4Offset = uint16_t(position + kHeaderSize + 4);
            ext->recordB4Size = uint16_t(p[2] * 8 * p[3]);
        }
        break;
    case 0xB5: {
        // Each field counts only when it lies wholly inside the record's own length.
        frame->encryptType = KeyRecordType(p[2], keyExchangeSeen);
        auto fits = [&](size_t end) { return r.size() >= end; };
        if (fits(6)) {
            table->encryptOffset = LoadU24LE(p + 3);
            frame->encryptOffset = uint16_t(table->encryptOffset);
        }
        if (fits(9))
            frame->encryptLength = LoadU24LE(p + 6);
        if (fits(25))
            std::memcpy(frame->encryptParameters168, p + 9, 16);
        if (fits(27))
            frame->encryptParameter184 = LoadU16LE(p + 25);
        if (fits(43))
            std::memcpy(frame->encryptParameters188, p + 27, 16);
        if (fits(75))
            std::memcpy(frame->encryptParameters208, p + 43, 32);
        table->keyEncryption = int32_t(position);
        frame->encryptRecordOffset = position;
        break;
    }
    case 0xB6:
        if (r.size() >= 80) {
            frame->encryptType = GmType(p[2]);
            table->encryptOffset = LoadU24LE(p + 3);
            frame->encryptOffset = uint16_t(table->encryptOffset);
            frame->encryptLength = LoadU24LE(p + 6);
            std::memcpy(frame->keyRecordIv, p + 27, 16);
            frame->keyRecordEncryptType = GmType(p[43]);
            std::memcpy(frame->keyEncryptionKeyVersion, p + 44, 20);
            std::memcpy(frame->encryptedVideoKey, p + 64, 16);
            table->gmEncryption = int32_t(position);
            frame->keyRecordOffset = position;
            frame->aesRecordOffset = uint32_t(table->encryption);
        }
        break;
    case 0xB8:
        if (r.size() >= 8)
            frame->recordB8Value = LoadU32LE(p + 4);
        break;
    case 0xB9:
        if (r.size() >= 3)
            frame->recordB9Value = p[2];
        break;
    default: break;
    }
}

/// The bytes a record needs before its fields can be read.
uint32_t MinimumLength(uint8_t tag)
{
    switch (tag) {
    case 0xB6: return 80;
    case 0x99:
    case 0x9C: return 8;
    case 0xB5:
    case 0xB0:
    case 0xB1:
    case 0xB3:
    case 0xB4: return 3;
    case 0xB2:
    case 0xB8:
    case 0xB9: return 1;
    default: return 4;
    }
}

} // namespace

bool KindToType(uint8_t kind, uint8_t subKind, KvavDialect dialect, uint32_t* frameType, uint32_t* subType)
{
    const bool pnav = dialect == KvavDialect::Pnav;
    switch (kind) {
    case kKindKey:
        *frameType = kFrameVideo;
        *subType = subKind == 1 ? kSubKeyB : subKind == 2 ? kSubKeyC : kSubKey;
        return true;
    case kKindPredicted:
        *frameType = kFrameVideo;
        *subType = subKind == 1 ? kSubPredictedB : kSubPredicted;
        return true;
    case kKindBidirectional:
        *frameType = kFrameVideo;
        *subType = kSubBidirectional;
        return true;
    case kKindJpeg:
        *frameType = kFrameVideo;
        *subType = kSubJpeg;
        return true;
    case kKindAudio:
        *frameType = kFrameAudio;
        *subType = 0;
        return true;
    case kKindData2:
        if (pnav)
            break;
        [[fallthrough]];
    case kKindData:
        *frameType = kFrameData;
        *subType = subKind < (pnav ? kPnavDataSubTypes : std::size(kDataSubTypes)) ? kDataSubTypes[subKind] : 0;
        return true;
    case kKindPrivateData:
        *frameType = kFrameData;
        *subType = subKind ? subKind : 256;
        return true;
    default: break;
    }
    *frameType = 0;
    *subType = 0;
    return pnav;
}

uint32_t DataCheckOf(ByteView payload, uint8_t method)
{
    const auto length = int32_t(payload.size());
    switch (method) {
    case kCheckSum32: return CalcSum32(payload.data(), length);
    case kCheckXor32: return CalcXor32(payload.data(), length);
    case kCheckCrc32: return CalcCrc32(payload.data(), length);
    default: return 0;
    }
}

bool StripAttachment(FrameInfo* frame, bool (*isTrailer)(uint32_t code))
{
    if (frame->bodyLength < kAttachmentHeaderSize)
        return false;
    const uint8_t* header = frame->body;
    const uint32_t kind = LoadU32BE(header);
    if (kind == FourCC("BMP "))
        frame->subType = 6;
    else if (kind == FourCC("JPEG"))
        frame->subType = 5;
    else if (kind == FourCC("TEXT"))
        frame->subType = 4;
    const uint32_t real = frame->bodyLength - kAttachmentHeaderSize;
    frame->body += kAttachmentHeaderSize;
    frame->bodyLength = real;
    return LoadU32LE(header + 8) == real && isTrailer(LoadU32BE(frame->body + real)) &&
           CalcCrc32(frame->body, int32_t(real)) == LoadU32LE(header + 4);
}

void ReadHeaderTime(const uint8_t* header, FrameInfo* frame)
{
    frame->frameSeq = LoadU32LE(header + kSequenceAt);
    frame->timestamp = LoadU16LE(header + kMillisecondsAt);
    const PackedTime time = UnpackTime(LoadU32LE(header + kTimeAt));
    frame->time = {time.year, time.month, time.day, time.hour, time.minute, time.second, 0};
}

void WalkRecords(ByteView area, KvavDialect dialect, bool keyExchangeSeen, FrameInfo* frame, ExtKVAVIFrameInfo* ext,
                 RecordTable* table, CDataCopyList* copies)
{
    for (uint32_t at = 0; at < area.size();) {
        const ByteView rest = area.subspan(at);
        const uint8_t tag = rest[0];
        const RecordExtent extent = dialect == KvavDialect::Kvav ? KvavExtent(tag, rest) : PnavExtent(tag, rest);
        // Record 0xB6 is read at its full size whatever its length byte says.
        const ByteView record = Slice(rest, 0, tag == 0xB6 && extent.take ? 80 : extent.length);
        if (extent.take) {
            // A record cut off by the end of the area is read no further than the area, or not at all.
            if (record.size() < MinimumLength(tag) ||
                (record.size() < extent.length && extent.length <= 8 && tag != 0xB6))
                break;
            TakeRecord(record, at, dialect, keyExchangeSeen, frame, ext, table, copies);
        }
        at += std::max<uint32_t>(extent.length, 1);
    }
}

uint32_t ReparseKvavFrame(FrameInfo* frame, KvavDialect dialect, bool keyExchangeSeen, ExtKVAVIFrameInfo* ext,
                          CDataCopyList* copies)
{
    const uint8_t* data = frame->frameData;
    const uint32_t whole = frame->frameDataLength;
    const uint32_t extension = data[kExtensionLengthAt];
    if (LoadU32BE(data) != kMagics[0] || extension > whole - kHeaderSize)
        return QZ_BAD_PARAMETER;
    KindToType(data[kKindAt], data[kSubKindAt], dialect, &frame->frameType, &frame->subType);
    RecordTable table;
    WalkRecords({data + kHeaderSize, extension}, dialect, keyExchangeSeen, frame, ext, &table, copies);
    const uint32_t remaining = whole - kHeaderSize - extension;
    const uint32_t length = LoadU32LE(data + kLengthAt);
    frame->body = data + kHeaderSize + extension;
    if (length != whole)
        frame->bodyLength =
            length >= kMinFrameSize + extension ? std::min(length - kMinFrameSize - extension, remaining) : 0;
    else
        frame->bodyLength = remaining >= kTrailerSize ? remaining - kTrailerSize : 0;
    return QZ_OK;
}

} // namespace Korvel::Sievra
