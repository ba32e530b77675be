/*
 * Turns the bytes of a native-format frame into fields of FrameInfo and ExtKVAVIFrameInfo.
 * WalkRecords steps through the extension area: the dialect's extent function gives each record's
 * length, kRecordRows gives the handler that takes its fields, and positions and values needed
 * after the walk go into RecordTable. Records are applied in order, so a later one overwrites what
 * an earlier one set in the same field. The frame's type and sequence number must be set before
 * the walk, because some handlers depend on them. ReparseKvavFrame puts header, kind, records and
 * payload together for a frame stored whole.
 */
#include "KvavRecords.h"

#include "Log.h"
#include "Tools/Checksum.h"
#include "Tools/QZDecrypt.h"
#include "common/ByteReader.h"

#include <algorithm>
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
    // The step to the next record, used even when the content is not taken.
    uint32_t length;
    bool take;
};

// The length stands in the record's second byte, where 0 or a missing byte counts as 4: B8 0C is
// 12 bytes long, B8 00 is 4.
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
    // Eight fixed bytes and 16 for each grid cell: 4 columns and 3 rows give 8 + 192 = 200. The
    // cast to 16 bits matches the one for blockTableLength, so both come to the same grid size.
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
    // A length byte of 0 to 2 cannot hold the 3 bytes or more that the rows for these tags ask
    // for, so the record is passed over as 4 bytes.
    case 0xB6: return byte1 > 2 ? RecordExtent{byte1, true} : RecordExtent{4, false};
    case 0xB5:
        // An oversized key record is not skipped by its claimed length: the walk moves on 4 bytes
        // and reads what follows as further records.
        if (byte1 > kMaxKeyRecordLength) {
            QZ_LOG(Platform::kLogWarn, "Maybe some wrong in 0xb5 extFrame!\n");
            return {4, false};
        }
        return byte1 > 2 ? RecordExtent{byte1, true} : RecordExtent{4, false};
    case 0xB2:
    case 0xB8:
    case 0xB9: return {ByteOneLength(record), true};
    // Tags from 0xB7 on carry their own length, so unknown ones can be stepped over: C0 with a
    // second byte of 20 moves the walk 20 bytes, while A5 moves it 4.
    default: return {tag >= 0xB7 ? ByteOneLength(record) : 4u, false};
    }
}

// In this dialect 0xB5 and 0xB6 fall to the default and are stepped over unread, as are 0xA0 and
// 0xA1. A 0xB0 or 0xB3 with a length byte of 1 or 2 is below its row's minimum of 3 and ends the
// walk, whereas KvavExtent steps over it.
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

// The stored code is not the value kept: 1 stays 1, 2 becomes 0 and everything else becomes 2.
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

// Indexed by the rate code of record 0x8C: 3 gives 5300, 21 gives 384000, and TakeLongAudio turns
// anything higher into 0. The PNAV dialect does not use the table.
constexpr uint32_t kLongAudioBitRates[] = {0,      16000,  32000,  5300,   6300,   8000,   24000,  40000,
                                           48000,  56000,  64000,  80000,  96000,  112000, 128000, 144000,
                                           160000, 192000, 224000, 256000, 320000, 384000};

// Algorithm 1 maps to a different type once the caller reports a key exchange, so that flag has to
// be current when the walk starts.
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

// Numbers the algorithms differently from KeyRecordType: code 2 is kEncryptSm4Ecb here and
// kEncryptSm4Ofb there, so the two cannot be exchanged.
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
    return frameType == kFrameVideo &&
           (subType == kSubPredicted || subType == kSubPredictedB || subType == kSubBidirectional);
}

/// Where the fields of a record go, and what they depend on.
struct RecordTarget {
    uint32_t position; ///< of the record in the extension area
    bool pnav;
    bool keyExchangeSeen;
    FrameInfo* frame;
    ExtKVAVIFrameInfo* ext;
    RecordTable* table;
    CDataCopyList* copies;
};

/// Takes the fields of one record. The reader holds the record, tag first, and stands after the tag; it holds at
/// least the row's minimum, and a fixed-size record whole.
using RecordHandler = void (*)(ByteReader& in, const RecordTarget& to);

/// A copy of `data` for a frame to point to, with its length; no copy and length 0 when memory runs out.
template <typename Length>
const uint8_t* CopyData(ByteView data, const RecordTarget& to, Length* length)
{
    const uint8_t* copy = to.copies->Copy(data);
    *length = copy ? Length(data.size()) : 0;
    return copy;
}

/// The next `length` bytes, or as many as the record still has.
ByteView TakeUpTo(ByteReader& in, size_t length)
{
    return in.Take(std::min(length, in.Remaining()));
}

uint32_t VideoCodec(uint8_t code, const RecordTarget& to)
{
    return to.pnav && code >= 15 ? 0 : VideoEncodeType(code);
}

// Sizes are stored in units of 8 pixels: 44 and 36 give 352 by 288, and the largest byte, 255,
// gives 2040.
void TakeShortPictureSize(ByteReader& in, const RecordTarget& to)
{
    to.frame->deinterlace = InterlaceOf(in.U8());
    to.frame->width = in.U8() * 8u;
    to.frame->height = in.U8() * 8u;
}

void TakeVideoCodec(ByteReader& in, const RecordTarget& to)
{
    in.Skip(1);
    to.frame->encodeType = VideoCodec(in.U8(), to);
    const uint8_t rate = in.U8();
    to.frame->frameRate = rate;
    // A key frame's rate goes to the frame only; a predicted frame's is also kept in the table,
    // with a flag that tells a stored 0 from no record.
    if (!to.pnav && IsPredicted(to.frame->frameType, to.frame->subType)) {
        to.table->savedFrameRate = rate;
        to.table->hasFrameRate = true;
    }
}

// Holds full 16-bit sizes, for pictures that the 8-pixel units of record 0x80 cannot express, such
// as a width of 2560.
void TakeLongPictureSize(ByteReader& in, const RecordTarget& to)
{
    to.frame->deinterlace = InterlaceOf(in.U8());
    in.Skip(2);
    to.frame->width = in.U16LE();
    to.frame->height = in.U16LE();
}

void TakeAudio(ByteReader& in, const RecordTarget& to)
{
    to.frame->channels = in.U8();
    const uint8_t codec = in.U8();
    to.frame->encodeType = AudioEncodeType(codec);
    to.frame->bitsPerSample = AudioBitsPerSample(codec);
    to.frame->samplesPerSec = SampleRate(in.U8());
    if (!to.pnav)
        to.frame->bitsPerSec = AudioBitRate(codec, to.frame->bitsPerSec);
}

void TakeCustomChange(ByteReader& in, const RecordTarget& to)
{
    to.ext->customChangeType = in.U8();
    to.ext->customChangeLength = in.U8();
    to.ext->customChangeValue = in.U8();
}

void TakeDataCheck(ByteReader& in, const RecordTarget& to)
{
    // The check is kept as the whole record, tag included: value at bytes 1-4, method at byte 7.
    in.Seek(0);
    in.CopyTo(to.table->dataCheck);
    to.table->hasDataCheck = true;
}

void TakeWholeEncryption(ByteReader& in, const RecordTarget& to)
{
    // The stored byte is one less than the type: 0 to 2 give types 1 to 3, and 3 or more gives 0.
    // The sum is taken in 32 bits, so 255 becomes 256 and is refused like the rest.
    const uint32_t type = uint32_t(in.U8()) + 1;
    to.frame->encryptType = type >= 1 && type <= 3 ? type : 0;
    to.frame->encryptOffset = 0;
    to.table->encryption = int32_t(to.position);
    to.table->wholeEncryption = int32_t(to.position);
}

void TakeVideoRate(ByteReader& in, const RecordTarget& to)
{
    in.Skip(1);
    to.frame->encodeType = VideoCodec(in.U8(), to);
    in.Skip(1);
    to.frame->rateNumerator = in.U16LE();
    to.frame->rateDenominator = in.U16LE();
}

void TakeRotation(ByteReader& in, const RecordTarget& to)
{
    to.frame->rotationAngle = in.U8();
}

void TakeLongAudio(ByteReader& in, const RecordTarget& to)
{
    in.Skip(1);
    to.frame->channels = in.U8();
    const uint8_t codec = in.U8();
    to.frame->encodeType = AudioEncodeType(codec);
    to.frame->bitsPerSample = AudioBitsPerSample(codec);
    to.frame->samplesPerSec = SampleRate(in.U8());
    const uint8_t code = in.U8();
    if (to.pnav)
        to.frame->bitsPerSec = code == 1 ? 16000 : code == 2 ? 32000 : 0;
    else
        to.frame->bitsPerSec = code < std::size(kLongAudioBitRates) ? kLongAudioBitRates[code] : 0;
}

void TakeFisheyeInstallation(ByteReader& in, const RecordTarget& to)
{
    to.ext->fisheyeGain = in.U8();
    to.ext->fisheyeDenoiseLevel = in.U8();
    to.ext->fisheyeInstallStyle = in.U8();
}

void TakeCompany(ByteReader& in, const RecordTarget& to)
{
    in.Skip(1);
    to.frame->companyType = in.U16LE();
    to.frame->companyHeaderLength = in.U16LE();
}

void TakeFog(ByteReader& in, const RecordTarget& to)
{
    to.ext->fogPresent = 1;
    to.ext->fogThresholdMode = in.U8();
    to.ext->fogThresholdIntensity = in.U8();
    to.ext->fogAirLightMode = in.U8();
    to.ext->fogAirLightIntensity = in.U8();
}

void TakeScalable(ByteReader& in, const RecordTarget& to)
{
    to.frame->svcLayers = in.U8();
    to.frame->currentChannel = in.U8();
    to.table->scalable = true;
}

void TakePartialEncryption(ByteReader& in, const RecordTarget& to)
{
    // Works as in record 0x89 but up to type 7: a byte of 6 gives 7, a byte of 7 gives 0.
    const uint32_t type = uint32_t(in.U8()) + 1;
    to.frame->encryptType = type >= 1 && type <= 7 ? type : 0;
    to.frame->encryptOffset = in.U16LE();
    to.frame->encryptLength = in.U32LE();
    to.table->encryptOffset = to.frame->encryptOffset;
    to.table->encryption = int32_t(to.position);
    to.table->partialEncryption = int32_t(to.position);
}

void TakeAudioTracks(ByteReader& in, const RecordTarget& to)
{
    to.frame->totalChannels = in.U8();
    to.frame->field130 = in.U8();
}

void TakePictureGrid(ByteReader& in, const RecordTarget& to)
{
    const uint8_t columns = in.U8();
    const uint8_t rows = in.U8();
    to.ext->blockColumns = columns;
    to.ext->blockRows = rows;
    to.ext->blockWidth = in.U16LE();
    to.ext->blockHeight = in.U16LE();
    // The grid data follows the record's eight bytes; its offset counts from the frame's first byte.
    to.ext->blockTableOffset = uint16_t(to.position + kHeaderSize + 8);
    to.ext->blockTableLength = uint16_t(columns * 16 * rows);
}

void TakeFisheyeCorrection(ByteReader& in, const RecordTarget& to)
{
    to.ext->fisheyeCorrectMode = in.U8();
    to.ext->fisheyeCircleX = in.U16LE();
    to.ext->fisheyeCircleY = in.U16LE();
    to.ext->fisheyeRadius = in.U16LE();
}

void TakeRatio(ByteReader& in, const RecordTarget& to)
{
    to.ext->ratioWidth = in.U8();
    to.ext->ratioHeight = in.U8();
    to.ext->ratioEncodeWidth = in.U8();
    to.ext->ratioEncodeHeight = in.U8();
}

void TakeSignature(ByteReader& in, const RecordTarget& to)
{
    to.ext->signatureSampleLength = in.U24LE();
    const uint16_t length = in.U16LE();
    // Both algorithm fields are stored inverted: a byte of 0 gives 1, anything else 0.
    to.ext->signatureDigestAlgorithm = in.U8() == 0;
    to.ext->signatureEncryptAlgorithm = in.U8() == 0;
    // A record cut off by the end of the area gives only the data that is there, and says so in its length,
    // which is what the copy's readers take it by.
    to.ext->signatureData = CopyData(TakeUpTo(in, length), to, &to.ext->signatureDataLength);
}

void TakeMilliseconds(ByteReader& in, const RecordTarget& to)
{
    in.Skip(1);
    if (!to.pnav)
        to.frame->time.millisecond = in.U16LE();
}

void TakeA1Flag(ByteReader& in, const RecordTarget& to)
{
    if (!to.pnav)
        to.frame->recordA1Flag = in.U8() & 0x80;
}

// The data begins at byte 8, after its length in byte 7. A record too short to hold that length
// changes nothing, while one cut inside the data gives the bytes that are there.
void TakeB0(ByteReader& in, const RecordTarget& to)
{
    in.Skip(1);
    const uint16_t value = in.U16LE();
    in.Skip(3);
    const uint8_t length = in.U8();
    if (!in.Ok())
        return;
    to.ext->recordB0Value = value;
    to.ext->recordB0Data = CopyData(TakeUpTo(in, length), to, &to.ext->recordB0Length);
}

// Everything after the length byte is data, so a record starting B1 05 carries 3 bytes.
void TakeCustomData(ByteReader& in, const RecordTarget& to)
{
    in.Skip(1);
    to.ext->recordB1Data = CopyData(in.Rest(), to, &to.ext->recordB1Length);
}

void TakeSequenceDistance(ByteReader& in, const RecordTarget& to)
{
    in.Skip(1);
    const uint16_t distance = in.U16LE();
    // Kept as the sequence number it leads to, not as the distance: frame 100 with a distance of
    // 25 gives 75.
    if (in.Ok())
        to.ext->sequenceDistance = to.frame->frameSeq - distance;
}

void TakeB3(ByteReader& in, const RecordTarget& to)
{
    in.Skip(1);
    const uint16_t low = in.U16LE();
    const uint8_t first = in.U8();
    const uint8_t second = in.U8();
    const uint16_t high = in.U16LE();
    if (!in.Ok())
        return;
    // The two halves of the value stand around the two single bytes: 34 12 AA BB 78 56 gives
    // 0x56781234, with AA and BB kept apart.
    to.ext->recordB3Value = uint32_t(low) | uint32_t(high) << 16;
    to.ext->recordB3Bytes[0] = first;
    to.ext->recordB3Bytes[1] = second;
}

void TakeB4(ByteReader& in, const RecordTarget& to)
{
    in.Skip(1);
    const uint8_t columns = in.U8();
    const uint8_t rows = in.U8();
    if (to.pnav || !in.Ok())
        return;
    to.ext->recordB4Bytes[0] = rows;
    to.ext->recordB4Bytes[1] = columns;
    // The data follows the record's four bytes; its offset counts from the frame's first byte.
    to.ext->recordB4Offset = uint16_t(to.position + kHeaderSize + 4);
    // Eight bytes for each cell, so 5 columns and 4 rows give 160.
    to.ext->recordB4Size = uint16_t(columns * 8 * rows);
}

void TakeKeyEncryption(ByteReader& in, const RecordTarget& to)
{
    // The record's length can end it after any field; a field past the end is absent and keeps its value.
    in.Skip(1);
    to.frame->encryptType = KeyRecordType(in.U8(), to.keyExchangeSeen);
    const uint32_t offset = in.U24LE();
    if (in.Ok()) {
        to.table->encryptOffset = offset;
        // The frame gets only the low 16 bits, the table the full 24-bit offset: 0x012345 becomes
        // 0x2345 here, so only the table's value can locate a region beyond 65535.
        to.frame->encryptOffset = uint16_t(offset);
    }
    const uint32_t length = in.U24LE();
    if (in.Ok())
        to.frame->encryptLength = length;
    in.CopyTo(to.frame->encryptParameters168);
    const uint16_t check = in.U16LE();
    if (in.Ok())
        to.frame->encryptParameter184 = check;
    in.CopyTo(to.frame->encryptParameters188);
    in.CopyTo(to.frame->encryptParameters208);
    to.table->keyEncryption = int32_t(to.position);
    to.frame->encryptRecordOffset = to.position;
}

void TakeGmEncryption(ByteReader& in, const RecordTarget& to)
{
    // The walk reads this record at its full 80 bytes, so every field is there.
    in.Skip(1);
    to.frame->encryptType = GmType(in.U8());
    to.table->encryptOffset = in.U24LE();
    to.frame->encryptOffset = uint16_t(to.table->encryptOffset);
    to.frame->encryptLength = in.U24LE();
    in.Skip(18);
    in.CopyTo(to.frame->keyRecordIv);
    to.frame->keyRecordEncryptType = GmType(in.U8());
    in.CopyTo(to.frame->keyEncryptionKeyVersion);
    in.CopyTo(to.frame->encryptedVideoKey);
    to.table->gmEncryption = int32_t(to.position);
    to.frame->keyRecordOffset = to.position;
    // Takes the last 0x89 or 0x95 record that stands before this one; one that follows is not seen
    // here.
    to.frame->aesRecordOffset = uint32_t(to.table->encryption);
}

void TakeB8(ByteReader& in, const RecordTarget& to)
{
    in.Skip(3);
    const uint32_t value = in.U32LE();
    if (in.Ok())
        to.frame->recordB8Value = value;
}

void TakeB9(ByteReader& in, const RecordTarget& to)
{
    in.Skip(1);
    const uint8_t value = in.U8();
    if (in.Ok())
        to.frame->recordB9Value = value;
}

/// A record that is read: its tag, the bytes it needs before its fields can be read (a shorter one at the end of
/// the area ends the walk), and what takes its fields.
struct RecordRow {
    uint8_t tag;
    uint8_t minimum;
    RecordHandler take;
};

/// Tags without a row, 0x84 among them, need 4 bytes and give nothing.
constexpr uint8_t kDefaultMinimum = 4;

constexpr RecordRow kRecordRows[] = {
    {0x80, 4, TakeShortPictureSize},
    {0x81, 4, TakeVideoCodec},
    {0x82, 8, TakeLongPictureSize},
    {0x83, 4, TakeAudio},
    {0x85, 4, TakeCustomChange},
    {0x88, 8, TakeDataCheck},
    {0x89, 4, TakeWholeEncryption},
    {0x8A, 8, TakeVideoRate},
    {0x8B, 4, TakeRotation},
    {0x8C, 8, TakeLongAudio},
    {0x91, 8, TakeFisheyeInstallation},
    {0x92, 8, TakeCompany},
    {0x93, 8, TakeFog},
    {0x94, 4, TakeScalable},
    {0x95, 8, TakePartialEncryption},
    {0x96, 4, TakeAudioTracks},
    {0x99, 8, TakePictureGrid},
    {0x9A, 8, TakeFisheyeCorrection},
    {0x9B, 8, TakeRatio},
    {0x9C, 8, TakeSignature},
    {0xA0, 4, TakeMilliseconds},
    {0xA1, 4, TakeA1Flag},
    {0xB0, 3, TakeB0},
    {0xB1, 3, TakeCustomData},
    {0xB2, 1, TakeSequenceDistance},
    {0xB3, 3, TakeB3},
    {0xB4, 3, TakeB4},
    {0xB5, 3, TakeKeyEncryption},
    {0xB6, 80, TakeGmEncryption},
    {0xB8, 1, TakeB8},
    {0xB9, 1, TakeB9},
};

const RecordRow* FindRecordRow(uint8_t tag)
{
    const auto row = std::find_if(std::begin(kRecordRows), std::end(kRecordRows),
                                  [tag](const RecordRow& candidate) { return candidate.tag == tag; });
    return row == std::end(kRecordRows) ? nullptr : row;
}

} // namespace

// Returns whether the kind is accepted. An unknown kind sets both types to 0 and is refused unless
// the dialect is PNAV, so a PNAV caller has to look at the types to notice it.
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
    // A sub-kind past the dialect's table gives 0: sub-kind 20 is data sub type 29 in KVAV and 0
    // in PNAV.
    case kKindData:
        *frameType = kFrameData;
        *subType = subKind < (pnav ? kPnavDataSubTypes : std::size(kDataSubTypes)) ? kDataSubTypes[subKind] : 0;
        return true;
    // Sub-kind 0 becomes 256, a value no sub-kind byte can have, so it stays distinct from 1 to
    // 255.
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

// The attachment header holds its tag, a CRC-32 at byte 4 and the data length at byte 8. The frame
// is changed before the checks run, so a false result may come with the body already moved past
// the header; only a body shorter than the header is left untouched. The 4 bytes after the body
// must be readable, as they are tested for the trailer tag.
bool StripAttachment(FrameInfo* frame, bool (*isTrailer)(uint32_t code))
{
    if (frame->bodyLength < kAttachmentHeaderSize)
        return false;
    const uint8_t* header = frame->body;
    const uint32_t kind = LoadU32BE(header);
    if (kind == FourCC("BMP "))
        frame->subType = kDataBmp;
    else if (kind == FourCC("JPEG"))
        frame->subType = kDataJpeg;
    else if (kind == FourCC("TEXT"))
        frame->subType = kDataText;
    const uint32_t real = frame->bodyLength - kAttachmentHeaderSize;
    frame->body += kAttachmentHeaderSize;
    frame->bodyLength = real;
    // The CRC is computed only when length and trailer fit, and over the size the frame really
    // has.
    return LoadU32LE(header + 8) == real && isTrailer(LoadU32BE(frame->body + real)) &&
           CalcCrc32(frame->body, int32_t(real)) == LoadU32LE(header + 4);
}

bool KvavFrameHeader::Read(ByteView bytes)
{
    ByteReader in(bytes);
    magic = in.U32BE();
    kind = in.U8();
    subKind = in.U8();
    in.Skip(2); // not used
    sequence = in.U32LE();
    length = in.U32LE();
    time = in.U32LE();
    milliseconds = in.U16LE();
    extensionLength = in.U8();
    check = in.U8();
    return in.Ok();
}

// The view must end where the frame ends, since the trailer is taken from its last bytes. A view
// shorter than a trailer is replaced by an empty one, and the read fails.
bool KvavFrameTrailer::Read(ByteView frame)
{
    ByteReader in(frame.size() >= kTrailerSize ? frame.last(kTrailerSize) : ByteView());
    tag = in.U32BE();
    length = in.U32LE();
    return in.Ok();
}

// Has to run before WalkRecords: it sets the time's milliseconds to 0, which record 0xA0 then
// fills in, and it sets the sequence number that record 0xB2 counts back from.
void ReadHeaderTime(const KvavFrameHeader& header, FrameInfo* frame)
{
    frame->frameSeq = header.sequence;
    frame->timestamp = header.milliseconds;
    const PackedTime time = UnpackTime(header.time);
    frame->time = {time.year, time.month, time.day, time.hour, time.minute, time.second, 0};
}

void WalkRecords(ByteView area, KvavDialect dialect, bool keyExchangeSeen, FrameInfo* frame, ExtKVAVIFrameInfo* ext,
                 RecordTable* table, CDataCopyList* copies)
{
    RecordTarget target{0, dialect == KvavDialect::Pnav, keyExchangeSeen, frame, ext, table, copies};
    for (uint32_t at = 0; at < area.size();) {
        target.position = at;
        const ByteView rest = area.subspan(at);
        const uint8_t tag = rest[0];
        const RecordExtent extent = dialect == KvavDialect::Kvav ? KvavExtent(tag, rest) : PnavExtent(tag, rest);
        // Record 0xB6 is read at its full size whatever its length byte says.
        const ByteView record = Slice(rest, 0, tag == 0xB6 && extent.take ? 80 : extent.length);
        if (extent.take) {
            // A record cut off by the end of the area is read no further than the area, or not at all.
            const RecordRow* row = FindRecordRow(tag);
            // Records of up to 8 bytes have to be whole, longer ones may arrive cut: with 40 bytes
            // left, a signature record of 72 is still read, but with 6 left, a company record of 8
            // ends the walk. Fields already taken stay set.
            if (record.size() < (row ? row->minimum : kDefaultMinimum) ||
                (record.size() < extent.length && extent.length <= 8 && tag != 0xB6))
                break;
            if (row) {
                ByteReader in(record);
                in.Skip(1);
                row->take(in, target);
            }
        }
        // Record 0xB6 also advances by its length byte, although 80 bytes were read. The lower
        // bound of 1 keeps the loop moving.
        at += std::max<uint32_t>(extent.length, 1);
    }
}

uint32_t ReparseKvavFrame(FrameInfo* frame, KvavDialect dialect, bool keyExchangeSeen, ExtKVAVIFrameInfo* ext,
                          CDataCopyList* copies)
{
    const uint8_t* data = frame->frameData;
    const uint32_t whole = frame->frameDataLength;
    KvavFrameHeader header;
    if (!data || !header.Read({data, whole}))
        return QZ_BAD_PARAMETER;
    const uint32_t extension = header.extensionLength;
    // The header was read, so the frame is at least that long and the subtraction cannot wrap.
    // Only the first entry of kMagics is accepted.
    if (header.magic != kMagics[0] || extension > whole - kHeaderSize)
        return QZ_BAD_PARAMETER;
    // The result is not looked at: an unknown kind goes on with both types 0. The call comes
    // before the walk because record 0x81 asks for the frame type.
    KindToType(header.kind, header.subKind, dialect, &frame->frameType, &frame->subType);
    RecordTable table;
    WalkRecords({data + kHeaderSize, extension}, dialect, keyExchangeSeen, frame, ext, &table, copies);
    const uint32_t remaining = whole - kHeaderSize - extension;
    const uint32_t length = header.length;
    frame->body = data + kHeaderSize + extension;
    // When the header's length differs from the stored size, the payload follows the header's
    // length but never exceeds the bytes that are there. When they agree, it is what remains
    // without the trailer. Either way, a size too small for the fixed parts gives 0 instead of
    // wrapping.
    if (length != whole)
        frame->bodyLength =
            length >= kMinFrameSize + extension ? std::min(length - kMinFrameSize - extension, remaining) : 0;
    else
        frame->bodyLength = remaining >= kTrailerSize ? remaining - kTrailerSize : 0;
    return QZ_OK;
}

} // namespace Korvel::Sievra
