/*
 * Finds, builds and checks frames made of a header, an extension area of records, a payload and a
 * trailer. A sync match leaves its code in m_scratchCode, and BuildFrame acts on it: it walks the
 * records into m_records, decrypts, probes the picture size, carries key frame settings over to
 * predicted frames and takes in key exchanges. CheckFrame then judges the frame against its own
 * header, trailer and data check, and PostProcessFrame swaps in a payload that was rebuilt
 * elsewhere. Keys, stored key frames and the key-exchange flag last across frames, while m_records
 * and m_rebuild belong to the current one.
 */
#include "KVAVStream.h"

#include "Log.h"
#include "OldStreamTools.h"
#include "Tools/VaultraSymbol.h"
#include "common/ByteReader.h"
#include "common/Scan.h"

#include <cstring>
#include <ctime>
#include <new>
#include <optional>

namespace Korvel::Sievra {

namespace {

using namespace Kav;

constexpr SyncCode kSyncCodes[] = {{kMagics[0]},      {kMagics[1]},      {kMagics[2]},    {kTrailerTags[0]},
                                   {kTrailerTags[1]}, {kTrailerTags[2]}, {kInfoRecordTag}};
// Takes the first six codes, so the info record tag must stay last in kSyncCodes: it starts an
// item but does not mark the end of a frame.
constexpr std::span<const SyncCode> kBoundaryCodes(kSyncCodes, 6);

constexpr uint32_t kWaitMinimum = 48; ///< what the bytes-needed count adds to a frame's missing part
constexpr uint32_t kInfoRecordMinimum = 8;
// Written over the type byte of a caller-key AES record once its region has been decrypted in
// place.
constexpr uint8_t kMarkedClearAes = 0xFF;
/// The shortest payload that SVAC video in native frames (codec code 15, encode type 13) rebuilds from.
constexpr uint32_t kSvacMinimumPayload = 6;
/// The bytes of an H.265 key frame that its size is looked for in.
constexpr uint32_t kH265ProbeWindow = 4096;

bool IsPredictedKind(uint32_t subType)
{
    return subType == kSubPredicted || subType == kSubPredictedB || subType == kSubBidirectional;
}

/// Form 4's key-encryption type byte to an encrypt type.
uint32_t KeyEncryptionType(uint8_t code)
{
    // The code is the index, so the order matters: 2 gives kEncryptSm4Ofb, while 6 and above are
    // logged and give 0.
    constexpr uint32_t kTypes[] = {kEncryptAes256, kEncryptAes256Cbc, kEncryptSm4Ofb,
                                   kEncryptSm4Ecb, kEncryptSm1Ofb,    kEncryptSm1Ecb};
    if (code < std::size(kTypes))
        return kTypes[code];
    QZ_LOG(Platform::kLogWarn, "unknown vkekEncryptType:%d\n", int(code));
    return 0;
}

/// The frame's extension area, as long as its header says; empty when the frame cannot hold it.
ByteView ExtensionArea(const FrameInfo* frame)
{
    if (!frame->frameData || frame->frameDataLength < kMinFrameSize)
        return {};
    // The length is a single byte, so the area holds at most 255 bytes and the sum below cannot
    // overflow.
    const uint32_t extension = frame->frameData[kExtensionLengthAt];
    if (kMinFrameSize + extension > frame->frameDataLength)
        return {};
    return ByteView(frame->frameData + kHeaderSize, extension);
}

/// A reader over the `size` bytes of the record `tag` at `position` of the frame's extension area, past its tag;
/// none when they are not all there or the tag is another.
std::optional<ByteReader> RecordAt(const FrameInfo* frame, uint32_t position, uint8_t tag, uint32_t size)
{
    ByteReader area(ExtensionArea(frame));
    area.Skip(position);
    ByteReader record(area.Take(size));
    // A position or size outside the area shows up in Ok() rather than at the read, so one test
    // after the reads covers a wrong tag and a short area alike.
    if (record.U8() != tag || !area.Ok() || !record.Ok())
        return std::nullopt;
    return record;
}

} // namespace

CKVAVStream::CKVAVStream() = default;
CKVAVStream::~CKVAVStream() = default;

uint32_t CKVAVStream::GetStreamType()
{
    // The variant is that of the last whole frame built, so the answer can change as the stream
    // goes on.
    return m_variant == 1 ? QZ_STREAM_QBAV : m_variant == 2 ? QZ_STREAM_ZRAV : QZ_STREAM_KVAV;
}

uint32_t CKVAVStream::SetKey(uint32_t keyType, const uint8_t* key, uint32_t length)
{
    // Type 1 sets the AES key that Decrypt uses for the whole-frame and partial records; the
    // others go to the key store. For types 9 to 13 `key` must point at a complete QZ_KEY_INFO. An
    // unknown type leaves `ok` false and is refused.
    bool ok = false;
    if (keyType == 1)
        ok = m_aes.SetKey(key, length);
    else if (keyType == 8)
        ok = m_store.AddKeyBlock(8, key, int32_t(length));
    else if (keyType >= 9 && keyType <= 13)
        ok = m_store.AddUserKey(reinterpret_cast<const QZ_KEY_INFO*>(key));
    return ok ? QZ_OK : QZ_BAD_PARAMETER;
}

bool CKVAVStream::IsValidHeader(const uint8_t* bytes)
{
    KvavFrameHeader header;
    if (!bytes || !header.Read({bytes, kHeaderSize}))
        return false;
    switch (header.kind) {
    case kKindProbeOnly:
    case kKindAudio:
    case kKindData:
    case kKindJpeg:
    case kKindPredicted:
    case kKindKey:
    case kKindBidirectional: break;
    default: return false;
    }
    // Read as signed, a length of 0x80000000 or more turns negative and is refused along with
    // those above the probe limit.
    const auto length = int32_t(header.length);
    return length >= 0 && length <= int32_t(kProbeMaxLength) && HeaderCheck(bytes) == header.check;
}

bool CKVAVStream::IsSyncCode(uint32_t code)
{
    // A tail scan stops at frame magics alone. Other passes also stop at stray trailer tags and
    // info records, which BuildFrame steps over as skipped items.
    const bool match = uint32_t(m_callbackValue) == kTailScanPass
                           ? MagicVariant(code) >= 0
                           : MagicVariant(code) >= 0 || IsTrailerTag(code) || code == kInfoRecordTag;
    if (match)
        m_scratchCode = code;
    return match;
}

bool CKVAVStream::IsFrameBoundary(uint32_t code)
{
    // Must accept the same codes as kBoundaryCodes, which leaves out the info record tag.
    return MagicVariant(code) >= 0 || IsTrailerTag(code);
}

std::span<const SyncCode> CKVAVStream::SyncCodes() const
{
    return kSyncCodes;
}

std::span<const SyncCode> CKVAVStream::BoundaryCodes() const
{
    return kBoundaryCodes;
}

void CKVAVStream::BeginParse()
{
    // Copies and the rebuild handed out by the previous parse end here, so a caller must be done
    // with those pointers before it parses again.
    m_recordCopies.Clear();
    m_frameCopies.Clear();
    m_rebuild.Clear();
}

bool CKVAVStream::BuildBadFrame(const KvavFrameHeader& header, FrameInfo* frame)
{
    // Claims just the four bytes of the sync code, so that a genuine frame lying within the false
    // length is not swallowed. The result is true because false would ask for more data instead.
    ReadHeaderTime(header, frame);
    frame->frameSeq = 0;
    frame->frameDataLength = 4;
    frame->bodyLength = 4;
    frame->valid = kKvavBad;
    return true;
}

bool CKVAVStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    m_bytesNeeded = 0;
    const uint32_t available = buffer->GetSize() - position;
    if (m_scratchCode == kInfoRecordTag) {
        if (available < kInfoRecordMinimum)
            return false;
        ByteReader in(buffer->View(position, kInfoRecordMinimum));
        in.Skip(4); // the tag
        const uint32_t length = in.U32LE();
        if (!in.Ok())
            return false;
        // The length counts the tag and itself, so 8 is the smallest. One out of range costs the
        // four tag bytes and is marked bad; one that merely runs past the buffer waits for more
        // data.
        if (length < kInfoRecordMinimum || length >= kMaxFrameLength) {
            frame->frameDataLength = frame->bodyLength = 4;
            frame->valid = kKvavBad;
            return true;
        }
        if (length > available)
            return false;
        frame->valid = kKvavSkipped;
        frame->frameData = frame->body = buffer->GetData(position, length);
        frame->frameDataLength = frame->bodyLength = length;
        return true;
    }
    // A trailer tag found by the search belongs to no frame being built, so its four bytes are
    // passed over.
    if (IsTrailerTag(m_scratchCode)) {
        frame->valid = kKvavSkipped;
        frame->frameData = frame->body = buffer->GetData(position, 4);
        frame->frameDataLength = frame->bodyLength = 4;
        return true;
    }
    // PostProcessFrame takes whatever m_rebuild holds, so the rebuild of an earlier frame must be
    // gone before this one is built.
    m_rebuild.Clear();
    if (available < kHeaderSize)
        return false;
    const ByteView headerBytes = buffer->View(position, kHeaderSize);
    KvavFrameHeader header;
    if (!header.Read(headerBytes))
        return false;
    // A tail scan needs the type and time alone; it returns before the length is looked at or the
    // payload touched.
    if (uint32_t(m_callbackValue) == kTailScanPass) {
        KindToType(header.kind, header.subKind, KvavDialect::Kvav, &frame->frameType, &frame->subType);
        ReadHeaderTime(header, frame);
        return true;
    }
    // The check byte and the kind are tested before the length is believed, as a magic can turn up
    // by chance inside a payload.
    if (HeaderCheck(headerBytes.data()) != header.check ||
        !KindToType(header.kind, header.subKind, KvavDialect::Kvav, &frame->frameType, &frame->subType))
        return BuildBadFrame(header, frame);
    if (frame->frameType == kFrameVideo)
        ext->subType = frame->subType;
    // Kept signed so that a length with its top bit set is negative and fails the minimum test
    // below.
    const auto length = int32_t(header.length);
    const uint32_t extension = header.extensionLength;
    // A frame must hold its header, extension area and trailer; a shorter length is no frame.
    if (length < int32_t(kMinFrameSize + extension) || uint32_t(length) >= kMaxFrameLength)
        return BuildBadFrame(header, frame);
    const uint32_t total = uint32_t(length);
    // With 5000 bytes in all and 2000 available, the count is 3000 + 48 = 3048. With fewer than 48
    // bytes available it stays 0 and no wait is registered.
    if (total > available) {
        m_bytesNeeded = available >= kWaitMinimum ? total - available + kWaitMinimum : 0;
        if (m_bytesNeeded != 0)
            AwaitFrame(buffer, position, total, kWaitMinimum);
        return false;
    }
    // The trailer has to repeat the header's length. This second witness catches a false header
    // whose check byte happened to match.
    KvavFrameTrailer trailer;
    if (!trailer.Read(buffer->View(position + total - kTrailerSize, kTrailerSize)) || !IsTrailerTag(trailer.tag) ||
        trailer.length != total)
        return BuildBadFrame(header, frame);

    // The frame is whole: read it where it lies, copying only when it straddles the caller's blocks.
    auto* data = const_cast<uint8_t*>(buffer->GetData(position, total));
    if (!data)
        return false;
    ReadHeaderTime(header, frame);
    ext->frameSeq = frame->frameSeq;
    // Starts from an empty table, since Decrypt, KeepKeyFrame and CheckFrame read record positions
    // and flags from it and must not see those of the frame before.
    m_records = RecordTable();
    WalkRecords({data + kHeaderSize, extension}, KvavDialect::Kvav, m_keyExchangeSeen, frame, ext, &m_records,
                &m_recordCopies);
    const int32_t variant = MagicVariant(header.magic);
    m_variant = variant;
    // The scalable mark in the records wins over the variant given by the magic.
    frame->streamType = m_records.scalable ? QZ_STREAM_SVC
                        : variant == 1     ? QZ_STREAM_QBAV
                        : variant == 2     ? QZ_STREAM_ZRAV
                                           : QZ_STREAM_KVAV;
    frame->frameData = data;
    frame->frameDataLength = total;
    frame->body = data + kHeaderSize + extension;
    frame->bodyLength = total - kMinFrameSize - extension;

    // The order matters: the size probe needs a clear payload, and KeepKeyFrame must store the
    // size that the probe found. The header strip moves `body`, so it comes after the decryption,
    // whose offsets count from the start of the payload.
    Decrypt(frame, data + kHeaderSize);
    if (frame->frameType == kFrameVideo && (frame->encodeType == kEncodeMpeg4 || frame->encodeType == kEncodeH264))
        frame->deinterlace = 2;
    ProbePictureSize(frame, ext);
    KeepKeyFrame(frame, ext);
    StripSubTypeHeader(frame);
    if (frame->frameType == kFrameData && frame->subType == kDataKeyExchange)
        ReadKeyExchange(frame);
    return true;
}

void CKVAVStream::Decrypt(FrameInfo* frame, uint8_t* area)
{
    // The record byte is changed in the input itself, next to the payload that is now clear, so a
    // later walk over the same bytes reads the new value.
    auto mark = [&](int32_t recordPosition, uint32_t byte, uint8_t value) {
        area[recordPosition + byte] = value;
        frame->decrypted = 1;
    };
    // A failure marks the frame but does not stop the steps that follow.
    auto fail = [&] { frame->valid = kKvavDecryptFailed; };
    // Each record acts in this order, whatever the others say; the region each one leaves is what the next finds.
    const uint32_t type = frame->encryptType;
    // The record's position is noted even when nothing is decrypted. With another type, no length
    // or no key the payload stays encrypted and the frame is not marked as failed.
    const auto callerAes = [&](int32_t record, uint32_t offset) {
        frame->aesRecordOffset = uint32_t(record);
        if (type != kEncryptAes || !frame->encryptLength || !m_aes.HasKey())
            return;
        if (DecryptRegion(frame, offset))
            mark(record, 1, kMarkedClearAes);
        else
            fail();
    };
    if (m_records.wholeEncryption != RecordTable::kAbsent) {
        frame->encryptLength = frame->bodyLength;
        callerAes(m_records.wholeEncryption, 0);
    }
    if (m_records.partialEncryption != RecordTable::kAbsent) {
        // Read again, as a whole-frame record may have set the length since.
        ByteReader record(ExtensionArea(frame));
        record.Skip(uint32_t(m_records.partialEncryption) + 2); // tag, type
        // The offset has 16 bits and the length 32: for a record at 8 they are bytes 10 to 11 and
        // 12 to 15 of the area.
        frame->encryptOffset = record.U16LE();
        frame->encryptLength = record.U32LE();
        callerAes(m_records.partialEncryption, frame->encryptOffset);
    }
    // These pictures are decrypted into m_rebuild, not in place, so no record byte is changed;
    // PostProcessFrame hands the result over.
    if (frame->frameType == kFrameVideo && frame->encodeType == kEncodeSvacB && m_store.HasUserKeys()) {
        if (ParseEncryptData(frame, nullptr, nullptr))
            frame->decrypted = 1;
        else
            fail();
    }
    if (m_records.keyEncryption != RecordTable::kAbsent) {
        const bool keyed = type >= kEncryptAes256 && type <= kEncryptSm4Ofb;
        if (keyed && frame->encryptLength && m_store.HasUserKeys()) {
            if (DecryptRegion(frame, m_records.encryptOffset))
                mark(m_records.keyEncryption, 2, 0);
            else
                fail();
        }
        // No user key is asked for here, since DecryptRegion passes the library the parameters
        // held in the frame.
        if (type == kEncryptOutside) {
            if (DecryptRegion(frame, m_records.encryptOffset))
                mark(m_records.keyEncryption, 2, 0);
            else
                fail();
        }
    }
    if (m_records.gmEncryption != RecordTable::kAbsent) {
        if (m_records.encryption != RecordTable::kAbsent)
            frame->aesRecordOffset = uint32_t(m_records.encryption);
        // Unlike the step for record 0xB5, this one does not ask for user keys: the key may come
        // from the frame's own record or from an earlier key exchange.
        if (type >= kEncryptSm1Ecb && type <= kEncryptSm4Ofb && frame->encryptLength) {
            if (DecryptRegion(frame, m_records.encryptOffset))
                mark(m_records.gmEncryption, 2, 0);
            else
                fail();
        }
    }
}

bool CKVAVStream::DecryptRegion(FrameInfo* frame, uint32_t offset)
{
    const uint32_t length = frame->encryptLength;
    // The sum is made in 64 bits. In 32 bits, offset 16 with length 0xFFFFFFF8 would wrap to 8 and
    // pass.
    if (uint64_t(offset) + length > frame->bodyLength)
        return false;
    auto* region = const_cast<uint8_t*>(frame->body) + offset;
    // The scratch buffer grows to the largest region met and is then reused from frame to frame.
    if (m_scratch.size() < length) {
        try {
            m_scratch.resize(length);
        } catch (const std::bad_alloc&) {
            QZ_LOG(Platform::kLogWarn, "not enough memory!\n");
            return false;
        }
    }
    uint32_t produced = length;
    bool ok = false;
    const uint32_t type = frame->encryptType;
    if (type == kEncryptAes) {
        ok = m_aes.HasKey() && m_aes.Decrypt(region, length, m_scratch.data(), &produced);
    } else if (type == kEncryptAes256 || type == kEncryptAes256B) {
        ok = m_store.HasUserKeys() && m_store.Decrypt(frame, region, length, m_scratch.data(), &produced);
    } else if (type >= kEncryptSm1Ecb && type <= kEncryptSm4Ofb) {
        // Record 0xB5 goes first; the key material of record 0xB6 is loaded only when no 0xB5 lies
        // at the noted position.
        const bool keyRecord = RecordAt(frame, frame->encryptRecordOffset, kRecordKeyEncryption, 1).has_value();
        if (!keyRecord && RecordAt(frame, frame->keyRecordOffset, kRecordGmEncryption, 1).has_value()) {
            // Once a form 4 key exchange has been read, its key, version and algorithm stay in
            // force, and the frame supplies just the IV.
            if (!m_keyExchangeSeen) {
                m_store.SetGMInfo(CQZDecrypt::kGmWrappedKey, frame->encryptedVideoKey, 16);
                m_store.SetGMInfo(CQZDecrypt::kGmKeyVersion, frame->keyEncryptionKeyVersion, 20);
                const uint32_t algorithm = frame->keyRecordEncryptType;
                m_store.SetGMInfo(CQZDecrypt::kGmAlgorithm, reinterpret_cast<const uint8_t*>(&algorithm), 4);
            }
            m_store.SetGMInfo(CQZDecrypt::kGmIv, frame->keyRecordIv, 16);
        }
        ok = m_store.Decrypt(frame, region, length, m_scratch.data(), &produced);
    } else if (type == kEncryptOutside) {
        CVaultraSymbol& library = CVaultraSymbol::Instance();
        if (!library.IsOK()) {
            QZ_LOG(Platform::kLogWarn, "load Vaultra dll failed.\n");
            return false;
        }
        uint64_t written = length;
        const int32_t result =
            library.Entry()(frame->encryptParameters188, 16, frame->encryptParameters168, 16,
                            frame->encryptParameters208, 32, region, length, m_scratch.data(), &written);
        if (result != 0) {
            QZ_LOG(Platform::kLogWarn, "AHDECRYPT smDecrypt Failed! ret:%d\n", int(result));
            return false;
        }
        // The library's count is believed only within the region.
        ok = written <= length;
        produced = uint32_t(written);
    }
    // A type that none of the branches handles arrives here with `ok` still false.
    if (!ok || produced > length)
        return false;
    // The payload is overwritten only at this point, so each failure above leaves it as received.
    std::memcpy(region, m_scratch.data(), produced);
    return true;
}

bool CKVAVStream::ParseEncryptData(FrameInfo* frame, CLinearBuffer* rebuild, CQZDecrypt* store)
{
    if (!frame || !frame->body)
        return false;
    if (frame->frameType == kFrameVideo && frame->encodeType == kEncodeSvacB) {
        // SVAC pictures are rebuilt unit by unit: header and records, the units decrypted or as they were, and the
        // trailer. The caller's buffer is left as it came; the frame's payload moves into a copy of the rebuild.
        CLinearBuffer* out = rebuild ? rebuild : &m_rebuild;
        // A null `rebuild` or `store` selects this object's own, which is how Decrypt calls it.
        CQZDecrypt* keys = store ? store : &m_store;
        if (!frame->frameData || frame->bodyLength <= kSvacMinimumPayload ||
            frame->frameDataLength < frame->bodyLength + kHeaderSize + kTrailerSize)
            return false;
        out->Clear();
        // Copies what lies in front of the payload, so the rebuilt payload starts at the same
        // distance as the received one. PostProcessFrame depends on that to find it.
        if (out->Append(frame->frameData, frame->frameDataLength - frame->bodyLength - kTrailerSize) != kBufferOk)
            return false;
        frame->svacOsdCount = 0;
        const bool ok = m_svac.ParseGmEncryptFrame(frame->body, frame->bodyLength, frame, keys, out);
        out->Append(frame->frameData + frame->frameDataLength - kTrailerSize, kTrailerSize);
        return ok;
    }
    // The frame record keeps 16 bits of the offset; records 0xB5 and 0xB6 hold all 24.
    uint32_t offset = frame->encryptOffset;
    // An offset of 0x012345 would be just 0x2345 in encryptOffset. The six bytes asked for are
    // tag, type, key and the three of the offset; with neither record present the 16-bit value is
    // used.
    std::optional<ByteReader> record = RecordAt(frame, frame->encryptRecordOffset, kRecordKeyEncryption, 6);
    if (!record)
        record = RecordAt(frame, frame->keyRecordOffset, kRecordGmEncryption, 6);
    if (record) {
        record->Skip(2); // type, key
        offset = record->U24LE();
    }
    return DecryptRegion(frame, offset);
}

bool CKVAVStream::PostProcessFrame(FrameInfo* frame, uint64_t value)
{
    (void)value;
    // Only a frame that was rebuilt whole takes the rebuild; a failed one keeps its payload as received.
    if (!frame || m_rebuild.Size() == 0 || !frame->frameData || !frame->decrypted || frame->valid != kKvavGood)
        return false;
    const uint32_t distance = uint32_t(frame->body - frame->frameData);
    // A copy is needed because m_rebuild is cleared when the next frame is built, while
    // m_frameCopies lasts until the next parse.
    const uint8_t* copy = m_frameCopies.Copy(m_rebuild.View());
    if (!copy || m_rebuild.Size() < distance + kTrailerSize)
        return false;
    // From here on `body` points into the copy while frameData still points at the received bytes,
    // so their difference no longer gives the payload's offset.
    frame->body = copy + distance;
    frame->bodyLength = m_rebuild.Size() - distance - kTrailerSize;
    return true;
}

void CKVAVStream::ProbePictureSize(FrameInfo* frame, const ExtKVAVIFrameInfo* ext)
{
    const uint32_t sub = frame->subType;
    // An encrypted payload that was not decrypted would give a meaningless size, and a block size
    // in the extension info makes the probe unnecessary.
    if (frame->frameType != kFrameVideo || !IsKeyOrJpegSubType(sub) || (frame->encryptType != 0 && !frame->decrypted) ||
        (ext->blockWidth && ext->blockHeight))
        return;
    auto inRange = [](uint32_t width, uint32_t height) {
        return width >= 1 && width <= 14999 && height >= 1 && height <= 14999;
    };
    if (frame->encodeType == kEncodeMpeg4 || frame->encodeType == kEncodeMjpeg) {
        uint32_t size[2] = {};
        const bool found = frame->encodeType == kEncodeMpeg4
                               ? m_mpeg4.GetPicSize(frame->body, frame->bodyLength, size)
                               : CJPEGESParser::GetPicSize(frame->body, frame->bodyLength, size);
        if (found && inRange(size[0], size[1])) {
            frame->width = frame->codedWidth = size[0];
            frame->height = frame->codedHeight = size[1];
        }
        return;
    }
    if (frame->encodeType == kEncodeH265) {
        // Parsed into a scratch frame, so that an implausible size leaves the description in
        // `frame` as the records gave it.
        FrameInfo scratch{};
        m_h265.Parse(frame->body, std::min<uint32_t>(frame->bodyLength, kH265ProbeWindow), &scratch);
        if (!inRange(scratch.width, scratch.height))
            return;
        CopyPictureDescription(scratch, frame);
        return;
    }
    if (!IsH264(frame->encodeType))
        return;
    H264SpsInfo info;
    if (!m_h264.GetPicSize(frame->body, frame->bodyLength, &info))
        return;
    if (info.width < 1 || info.width > 14999 || info.height < 1 || info.height > 14999)
        return;
    frame->width = info.width;
    frame->height = info.height;
    frame->codedWidth = info.codedWidth;
    frame->codedHeight = info.codedHeight;
    // Overrides the value 2 that BuildFrame set for H.264 just before, which is why the probe must
    // run after that line.
    const int32_t structure = m_h264.GetPicStruct(frame->body, frame->bodyLength);
    if (structure == 1 || structure == 2)
        frame->deinterlace = 0;
}

void CKVAVStream::KeepKeyFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (frame->frameType != kFrameVideo)
        return;
    // Key frames are kept per channel, so interleaved channels do not inherit each other's
    // settings.
    const uint8_t channel = frame->currentChannel;
    if (IsKeySubType(frame->subType)) {
        // The stored key frame owns its data: the input and the per-call copies go before it does.
        auto own = [](Bytes& to, const uint8_t* data, size_t length) -> const uint8_t* {
            if (!data)
                return nullptr;
            to.assign(data, data + length);
            return to.data();
        };
        try {
            StoredKeyFrame& stored = m_keyFrames[channel];
            stored.frame = *frame;
            stored.ext = *ext;
            stored.ext.signatureData = own(stored.signature, ext->signatureData, ext->signatureDataLength);
            stored.ext.recordB0Data = own(stored.recordB0, ext->recordB0Data, ext->recordB0Length);
            stored.ext.recordB1Data = own(stored.recordB1, ext->recordB1Data, ext->recordB1Length);
            // The payload is not kept, so its pointers are cleared rather than left aimed at the
            // input.
            stored.frame.body = stored.frame.frameData = nullptr;
        } catch (const std::bad_alloc&) {
            // Out of memory: the frames that follow take nothing from a half-stored key frame.
            m_keyFrames.erase(channel);
        }
        return;
    }
    if (!IsPredictedKind(frame->subType))
        return;
    const auto found = m_keyFrames.find(channel);
    // Without a key frame for the channel there is nothing to inherit, and the frame's own rate
    // record is the one setting applied.
    if (found == m_keyFrames.end()) {
        if (m_records.hasFrameRate)
            frame->frameRate = m_records.savedFrameRate;
        return;
    }
    const FrameInfo& key = found->second.frame;
    // From here the key frame's values replace what this frame's own records said, so predicted
    // frames agree with the picture they build on.
    frame->encodeType = key.encodeType;
    frame->deinterlace = key.deinterlace;
    frame->frameRate = key.frameRate;
    frame->rateNumerator = key.rateNumerator;
    frame->rateDenominator = key.rateDenominator;
    frame->rotationAngle = key.rotationAngle;
    CopyPictureDescription(key, frame);
    frame->recordB9Value = key.recordB9Value;
    if (frame->subType == kSubPredictedB) {
        // These two belong to this frame and are saved before the key frame's extension info
        // overwrites them; they are put back below.
        const uint32_t sequence = ext->frameSeq;
        const uint32_t reference = ext->sequenceDistance;
        *ext = found->second.ext;
        // Copies for this call, so that the pointers outlive a later key frame of the same call.
        ext->signatureData =
            m_recordCopies.Copy({ext->signatureData, ext->signatureData ? ext->signatureDataLength : 0u});
        ext->recordB0Data = m_recordCopies.Copy({ext->recordB0Data, ext->recordB0Data ? ext->recordB0Length : 0u});
        ext->recordB1Data = m_recordCopies.Copy({ext->recordB1Data, ext->recordB1Data ? ext->recordB1Length : 0u});
        // A copy can come back null, and then its length must be zero too, so that no reader
        // trusts a length without data.
        if (!ext->signatureData)
            ext->signatureDataLength = 0;
        if (!ext->recordB0Data)
            ext->recordB0Length = 0;
        if (!ext->recordB1Data)
            ext->recordB1Length = 0;
        ext->frameSeq = sequence;
        ext->sequenceDistance = reference;
        ext->subType = kSubPredictedB;
    }
    // Comes last, so that a rate in the frame's own records wins over the inherited one.
    if (m_records.hasFrameRate)
        frame->frameRate = m_records.savedFrameRate;
}

void CKVAVStream::StripSubTypeHeader(FrameInfo* frame)
{
    if (frame->frameType != kFrameData)
        return;
    const uint32_t length = frame->bodyLength;
    ByteReader in({frame->body, length});
    uint32_t header = 0;
    if (frame->subType == kDataPrivate && length >= 4) {
        // The first byte is the header's length and counts itself: a value of 4 on a payload of
        // 100 leaves 96 bytes.
        header = in.U8();
        if (header < 4 || header > length)
            return; // a header that does not fit is left in the payload
        in.CopyTo(frame->subType21Data);
    } else if (frame->subType == kDataPrivateWide && length >= 2) {
        header = in.U16LE();
        // Eleven bytes are the length itself (2), two words (4), a byte, three skipped and a last
        // byte. The 20-byte header adds one skipped byte and a 32-bit value, which ends at byte
        // 16.
        if (header < 11 || header > length || (header == 20 && length < 16))
            return;
        ByteReader fields(Slice(in.Rest(), 0, header - 2)); // the header's own bytes
        frame->subType22Words[0] = fields.U16LE();
        frame->subType22Words[1] = fields.U16LE();
        frame->subType22Bytes[0] = fields.U8();
        fields.Skip(3);
        frame->subType22Bytes[1] = fields.U8();
        if (header == 20) {
            fields.Skip(1);
            frame->subType22Value = fields.U32LE();
        }
    } else {
        return;
    }
    // Just the payload view moves; frameData and its length still cover the whole frame, as
    // CheckFrame needs.
    frame->body += header;
    frame->bodyLength -= header;
}

void CKVAVStream::ReadKeyExchange(const FrameInfo* frame)
{
    ByteReader in({frame->body, frame->bodyLength});
    const uint8_t form = in.U8();
    if (form == 3) {
        const uint32_t blockLength = in.U16LE();
        in.Skip(1);
        // Ok() is tested first: it proves that four bytes were there, so bodyLength - 3 cannot
        // wrap. The block length includes the skipped byte, so a length of 18 hands 17 bytes to
        // the store.
        if (!in.Ok() || blockLength < 18 || blockLength > frame->bodyLength - 3)
            return;
        const ByteView block = in.Take(blockLength - 1);
        if (in.Ok())
            m_store.AddKeyBlock(8, block.data(), int32_t(block.size()));
    } else if (form == 4) {
        // Form 4 has eight fixed bytes: form, version length, elements length (2), user type and
        // three skipped. The key version and then the elements follow.
        const uint8_t versionLength = in.U8();
        const uint32_t elementsLength = in.U16LE();
        const uint8_t userType = in.U8();
        in.Skip(3);
        const ByteView version = in.Take(versionLength);
        if (!in.Ok())
            return;
        ReadKeyExchangeElements(Slice(in.Rest(), 0, elementsLength), userType, Slice(version, 0, 64));
        // From now on WalkRecords is told of the exchange, and DecryptRegion no longer takes the
        // key, version and algorithm from record 0xB6.
        m_keyExchangeSeen = true;
    }
}

void CKVAVStream::ReadKeyExchangeElements(ByteView elements, uint32_t userType, ByteView keyVersion)
{
    ByteReader in(elements);
    uint32_t count = 0;
    // Each round reads at least the tag and length bytes, so the loop ends even on empty elements.
    // A value that overruns the area stops it, and the elements stored before remain.
    while (count < elements.size() && in.Remaining() >= 2) {
        const uint8_t tag = in.U8();
        const uint8_t length = in.U8();
        const ByteView value = in.Take(length);
        if (!in.Ok())
            break;
        count += length ? length : 2;
        if (tag == 1) {
            // The fixed part is a type byte, a 16-byte key id and a 16-byte IV, 33 bytes in all.
            // The wrapped key follows, so an element of 65 bytes carries one of 32.
            if (length < 33)
                break;
            VekElement element;
            element.encryptType = KeyEncryptionType(value[0]);
            std::memcpy(element.keyId, value.data() + 1, 16);
            std::memcpy(element.iv, value.data() + 17, 16);
            const ByteView wrapped = Slice(value, 33, 32);
            // The wrapped key and the key version are pointers into the frame's payload, not
            // copies, so the element must not be kept beyond it.
            element.wrappedKey = wrapped.data();
            element.wrappedKeyLength = uint32_t(wrapped.size());
            element.keyVersion = keyVersion.data();
            element.keyVersionLength = uint32_t(keyVersion.size());
            element.userType = userType;
            m_store.SetVEKInfo(CQZDecrypt::kVekElement, &element, sizeof element);
            if (element.encryptType >= kEncryptSm1Ecb && element.encryptType <= kEncryptSm4Ofb) {
                // A national-cipher key stands in for the one that records 0xB6 would carry.
                m_store.SetGMInfo(CQZDecrypt::kGmWrappedKey, wrapped.data(),
                                  uint32_t(std::min<size_t>(wrapped.size(), 16)));
                m_store.SetGMInfo(CQZDecrypt::kGmKeyVersion, keyVersion.data(),
                                  uint32_t(std::min<size_t>(keyVersion.size(), 32)));
                const uint32_t algorithm = element.encryptType;
                m_store.SetGMInfo(CQZDecrypt::kGmAlgorithm, reinterpret_cast<const uint8_t*>(&algorithm), 4);
            }
        } else if (tag == 2 && length >= 5) {
            KeyDerivationBlock block{};
            block.pbkdf2 = value[0];
            block.digest = value[1];
            // Little-endian: bytes E8 03 mean 1000 iterations.
            block.iterations = LoadU16LE(value.data() + 2);
            // Byte 4 is the salt's length, and a larger value is cut to 32, which bounds the copy
            // into the block.
            const ByteView salt = Slice(value, 5, std::min<uint32_t>(value[4], 32));
            std::memcpy(block.salt, salt.data(), salt.size());
            block.saltLength = uint32_t(salt.size());
            m_store.SetVEKInfo(CQZDecrypt::kKeyDerivation, &block, sizeof block);
        }
    }
}

void CKVAVStream::CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)buffer, (void)position, (void)ext;
    // Gaps are looked for only in a pass with callback value 0 and in video without a channel
    // count.
    if (m_callbackValue == 0 && frame->frameType == kFrameVideo && frame->totalChannels == 0) {
        const uint32_t sequence = frame->frameSeq;
        // UINT32_MAX means that no video has been seen yet, and a repeated number is no gap. If 14
        // follows 10, a separate frame numbered 13 is sent to the sink ahead of the real one.
        if (m_lastVideoSeq != UINT32_MAX && sequence != m_lastVideoSeq + 1 && sequence != m_lastVideoSeq && m_sink) {
            FrameInfo gap{};
            gap.frameType = frame->frameType;
            gap.frameSeq = sequence - 1;
            gap.timestamp = frame->timestamp;
            gap.time = frame->time;
            gap.valid = kKvavSequenceGap;
            m_sink->OnFrame(&gap, nullptr, 0);
        }
        m_lastVideoSeq = sequence;
    }
    const uint8_t* data = frame->frameData;
    const uint32_t total = frame->frameDataLength;
    KvavFrameHeader header;
    KvavFrameTrailer trailer;
    // A failed test here replaces an earlier mark such as kKvavDecryptFailed; a frame that passes
    // them keeps the mark it came with.
    if (!data || !header.Read({data, total}) || !trailer.Read({data, total}) || !IsTrailerTag(trailer.tag)) {
        frame->valid = kKvavBad;
        return;
    }
    if (HeaderCheck(data) != header.check) {
        frame->valid = kKvavCheckByte;
        return;
    }
    if (trailer.length != header.length) {
        frame->valid = kKvavTrailerLength;
        return;
    }
    const uint32_t extension = header.extensionLength;
    // Worked out from the header, because frame->body may already have been moved past a sub-type
    // header.
    const ByteView payload(data + kHeaderSize + extension, total - kMinFrameSize - extension);
    const uint32_t type = frame->encryptType;
    // The check value can be compared only over a clear payload, so other encrypted frames skip
    // the comparison even when they were decrypted.
    const bool checkable = type == kEncryptNone || (type == kEncryptAes256 && frame->decrypted);
    if (m_records.hasDataCheck && checkable) {
        // Bytes 1 to 4 of the record hold the expected value, and byte 7 is passed on to the
        // calculation. An empty payload counts as a mismatch.
        const uint32_t expected = LoadU32LE(m_records.dataCheck + 1);
        if (payload.empty() || DataCheckOf(payload, m_records.dataCheck[7]) != expected) {
            frame->valid = kKvavDataCheck;
            return;
        }
    }
    // An attachment cannot be located in a payload that is still encrypted, so such a frame is
    // left as it is and not marked.
    if (header.subKind == kAttachmentSubKind && !(type != kEncryptNone && !frame->decrypted) &&
        !StripAttachment(frame, IsTrailerTag))
        frame->valid = kKvavAttachment;
}

bool CKVAVStream::ReadFrameTime(CLogicData* buffer, uint32_t* position, uint64_t* milliseconds)
{
    // Relies on m_scratchCode from an earlier match, so IsFrameHeader or IsSyncCode must have
    // accepted the code at this position first.
    if (!position || !milliseconds || MagicVariant(m_scratchCode) < 0)
        return false;
    KvavFrameHeader header;
    if (!header.Read(buffer->View(*position, kHeaderSize)))
        return false;
    const PackedTime packed = UnpackTime(header.time);
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    local.tm_year = int(packed.year) - 1900;
    local.tm_mon = int(packed.month) - 1;
    local.tm_mday = int(packed.day);
    local.tm_hour = int(packed.hour);
    local.tm_min = int(packed.minute);
    local.tm_sec = int(packed.second);
    // Lets mktime decide whether daylight saving applies, as the header's time is taken as local
    // time.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == std::time_t(-1))
        return false;
    *milliseconds = uint64_t(seconds) * 1000;
    return true;
}

bool CKVAVStream::IsFrameHeader(uint32_t code)
{
    if (MagicVariant(code) < 0)
        return false;
    // ReadFrameTime, GetFrameEnd and GetFrameType refuse to work unless this holds a frame magic.
    m_scratchCode = code;
    return true;
}

bool CKVAVStream::GetFrameEnd(CLogicData* buffer, uint32_t position, uint32_t* lastByte)
{
    KvavFrameHeader header;
    if (!lastByte || MagicVariant(m_scratchCode) < 0 || !header.Read(buffer->View(position, kHeaderSize)))
        return false;
    // The end is inclusive: position 100 with length 40 gives 139. A length of 0 counts as 1, so
    // the end never falls before the start.
    const uint32_t length = header.length;
    *lastByte = position + std::max<uint32_t>(length, 1) - 1;
    return true;
}

bool CKVAVStream::GetFrameType(CLogicData* buffer, uint32_t position, uint32_t* frameType, uint32_t* subType)
{
    KvavFrameHeader header;
    if (!frameType || !subType || MagicVariant(m_scratchCode) < 0 || !header.Read(buffer->View(position, kHeaderSize)))
        return false;
    KindToType(header.kind, header.subKind, KvavDialect::Kvav, frameType, subType);
    return true;
}

uint32_t CKVAVStream::ReparseFrame(IndexInfo* index, FrameInfo* frame)
{
    if (!index || !frame || !frame->frameData || frame->frameDataLength < kHeaderSize)
        return QZ_BAD_PARAMETER;
    // The extension info is thrown away, and with it every copy it would point to.
    ExtKVAVIFrameInfo ext{};
    CDataCopyList discarded;
    // Passing the key-exchange flag makes the records be read under the same condition as in
    // BuildFrame.
    return ReparseKvavFrame(frame, KvavDialect::Kvav, m_keyExchangeSeen, &ext, &discarded);
}

} // namespace Korvel::Sievra
