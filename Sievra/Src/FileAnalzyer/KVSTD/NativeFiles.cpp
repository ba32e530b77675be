/*
 * Adapts the common file parser to the native recording formats: each class supplies its stream
 * analyzer and reworks what the base class reads back by index. KVAV and PNAV frames are decrypted
 * on that path, with keys that SetKey must have passed on beforehand, and program stream frames
 * are reduced to their elementary stream. Data pointers in a returned frame lead into buffers of
 * the file object, so they hold only until a later request reuses the buffer.
 */
#include "FileAnalzyer/KVSTD/NativeFiles.h"

#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "StreamAnalzyer/KVSTD/KVOldStream.h"
#include "StreamAnalzyer/KVSTD/PNAVStream.h"
#include "StreamAnalzyer/MPEG-2/KVPSStream.h"
#include "Tools/QZTools.h"
#include "common/ByteReader.h"

#include <cstring>

#include <algorithm>
#include <optional>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kExtensionLengthAt = 22;
constexpr uint32_t kTrailerSize = 8;
constexpr uint8_t kRecordKeyEncryption = 0xB5;
constexpr uint8_t kRecordGmEncryption = 0xB6;

/// The extension records behind a frame's 24-byte header, as many bytes as the header counts; nothing when the
/// frame does not hold them all.
std::optional<ByteView> ExtensionArea(const uint8_t* frameData, uint32_t frameLength)
{
    // Byte 22 of the header counts the extension bytes, which begin at byte 24. A count of 16
    // gives bytes 24 to 39, so the frame must have at least 40 bytes.
    ByteReader frame(ByteView(frameData, frameLength));
    frame.Skip(kExtensionLengthAt);
    const uint8_t extension = frame.U8();
    frame.Skip(kHeaderSize - kExtensionLengthAt - 1);
    const ByteView area = frame.Take(extension);
    return frame.Ok() ? std::optional<ByteView>(area) : std::nullopt;
}

/// The record at `position` of a frame's extension area when it is whole inside the area and tagged `tags`.
uint8_t* RecordIn(uint8_t* frameData, uint32_t frameLength, uint32_t position, std::initializer_list<uint8_t> tags,
                  uint32_t size)
{
    const std::optional<ByteView> area = ExtensionArea(frameData, frameLength);
    if (!area)
        return nullptr;
    // `position` counts from the start of the extension area, not of the frame: 8 means byte 32 of
    // the frame. The tag is compared so that a wrong offset cannot lead to a write into some other
    // record.
    ByteReader records(*area);
    records.Skip(position);
    const ByteView record = records.Take(size);
    const uint8_t tag = ByteReader(record).U8();
    if (!records.Ok() || std::find(tags.begin(), tags.end(), tag) == tags.end())
        return nullptr;
    // The record lies in the caller's copy of the frame, which is the caller's to rewrite.
    return frameData + (record.data() - frameData);
}

// A type of 0 also keeps the later branches of Decrypt from taking the same frame again.
void ClearEncryption(FrameInfo* frame)
{
    frame->encryptType = 0;
    frame->encryptLength = 0;
}

uint64_t DateTimeMs(const FrameInfo* frame)
{
    const QZ_TIME time = frame->time;
    const int64_t seconds = QzTimeToTime(&time);
    // The result moves in whole seconds, so frames of the same second share one time; a date that
    // cannot be converted to a non-negative time becomes 0.
    return seconds < 0 ? 0 : uint64_t(seconds) * 1000;
}

} // namespace

// KVAV files.

CKVAVFile::CKVAVFile() : CFileParseBase(new (std::nothrow) CKVAVStream()) {}

IStreamAnalzyer* CKVAVFile::CreateStreamAnalyzer()
{
    return new (std::nothrow) CKVAVStream();
}

uint32_t CKVAVFile::SetKey(uint32_t keyType, const uint8_t* key, uint32_t length)
{
    // The same range of types selects the last branch of Decrypt, which hands m_decrypt to the
    // analyzer. A key too short for QZ_KEY_INFO is left out here but still goes to the analyzer
    // below.
    if (keyType >= 10 && keyType <= 13 && key && length >= sizeof(QZ_KEY_INFO)) {
        QZ_KEY_INFO record;
        std::memcpy(&record, key, sizeof record);
        m_decrypt.AddUserKey(&record);
    }
    return Analyzer() ? Analyzer()->SetKey(keyType, key, length) : uint32_t(QZ_BAD_PARAMETER);
}

uint32_t CKVAVFile::CalcDuration(FileInfo* info)
{
    // Whole units of 1000 are counted and the rest is dropped: a span of 60,500 gives 60.
    return uint32_t((int64_t(info->endTime) - int64_t(info->startTime)) / 1000);
}

uint64_t CKVAVFile::CorrectFrameTime(FrameInfo* frame)
{
    return DateTimeMs(frame);
}

uint32_t CKVAVFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (const uint32_t result = CFileParseBase::GetFrameByIndex(index, frame, ext); result != QZ_OK) {
        // QZ_OUT_OF_MEMORY also stands for a short read, and only a LastShortRead of 0 or more
        // gives a size to log.
        if (result == QZ_OUT_OF_MEMORY && frame && LastShortRead() >= 0)
            QZ_LOG(Platform::kLogWarn, "read size % is small than frame len %d", int(LastShortRead()),
                   int(frame->frameDataLength));
        return result;
    }
    // The base class reads into a copy of its own, which is ours to rewrite until the next request.
    Decrypt(frame, const_cast<uint8_t*>(frame->frameData));
    return QZ_OK;
}

// Takes over the decrypted frame from m_work, whose size may differ from the frame that was read.
// `header` is the body's offset: 1000 bytes with a header of 40 give a body of 952 at offset 40,
// before the 8 trailing bytes. The caller must have checked that m_work holds header and trailer,
// or the subtraction wraps.
void CKVAVFile::RepointPayload(FrameInfo* frame, uint64_t header)
{
    m_rebuilt.assign(m_work.Data(), m_work.Data() + m_work.Size());
    frame->frameData = m_rebuilt.data();
    frame->frameDataLength = uint32_t(m_rebuilt.size());
    frame->body = m_rebuilt.data() + header;
    frame->bodyLength = uint32_t(m_rebuilt.size() - header - kTrailerSize);
}

// Each branch handles its own encryption types. On success the frame's encryption fields are
// cleared, and where a branch finds the matching record in the copy, it rewrites that too, so that
// the bytes agree with the fields. On failure the fields stay set, which is how the caller can
// tell, since GetFrameByIndex still returns QZ_OK.
void CKVAVFile::Decrypt(FrameInfo* frame, uint8_t* copy)
{
    auto* stream = static_cast<CKVAVStream*>(Analyzer());
    if (!stream || !copy)
        return;
    const uint32_t length = frame->frameDataLength;
    const bool extensionData = frame->frameType == kFrameData;

    if (frame->encryptType == 1 && frame->encryptLength != 0 && stream->ParseEncryptData(frame, nullptr, nullptr)) {
        if (uint8_t* record = RecordIn(copy, length, frame->aesRecordOffset, {0x95, 0x89}, 2))
            record[1] = 0xFF;
        ClearEncryption(frame);
    }
    if ((frame->encryptType == 8 || frame->encryptType == 9) && frame->encryptLength != 0) {
        // The body is set to begin right behind the extension area, so that the payload's data
        // header is decrypted too. With 16 extension bytes it starts at byte 40, and in a frame of
        // 100 bytes it is at most 60 long.
        if (extensionData) {
            if (const std::optional<ByteView> area = ExtensionArea(copy, length)) {
                const uint32_t start = uint32_t(area->data() + area->size() - copy);
                frame->body = copy + start;
                frame->bodyLength = std::min(frame->bodyLength, length - start);
            }
        }
        if (stream->ParseEncryptData(frame, nullptr, nullptr)) {
            if (uint8_t* record = RecordIn(copy, length, frame->encryptRecordOffset, {kRecordKeyEncryption}, 3))
                record[2] = 0;
            ClearEncryption(frame);
            // The length of the data header can be read only now that the payload is decrypted.
            // For kDataPrivate a first byte of 8 moves the body on by 8; sub types without a case
            // here skip nothing. A header longer than the body leaves the body where it is.
            if (extensionData) {
                // The data header of the extension payload, by its sub type.
                ByteReader header(ByteView(frame->body, frame->bodyLength));
                uint32_t skip = 0;
                if (frame->subType == kDataPrivate)
                    skip = header.U8(); // the header's own length
                else if (frame->subType == kDataPrivateWide)
                    skip = header.U16LE();
                else if (frame->subType >= kDataText && frame->subType <= kDataBmp)
                    skip = 12;
                if (header.Ok() && skip <= frame->bodyLength) {
                    frame->body += skip;
                    frame->bodyLength -= skip;
                }
            }
        }
    }
    if (frame->encryptType == 14 && frame->encryptLength != 0 && stream->ParseEncryptData(frame, nullptr, nullptr)) {
        if (uint8_t* record = RecordIn(copy, length, frame->encryptRecordOffset, {kRecordKeyEncryption}, 3))
            record[2] = 0;
        ClearEncryption(frame);
    }
    if (frame->encryptType >= 10 && frame->encryptType <= 13) {
        if (frame->encodeType == kEncodeSvacB && frame->frameType == kFrameVideo) {
            // The offset is taken before decryption, because the output goes to m_work and the
            // frame's pointers are set anew from it.
            const uint64_t header = uint64_t(frame->body - frame->frameData);
            // A frame too short for header and trailer is left as it is, since the body length
            // below would wrap.
            if (header + kTrailerSize > length)
                return;
            frame->bodyLength = uint32_t(length - header - kTrailerSize);
            // The size is checked again on the output, which RepointPayload cuts by the same
            // header and trailer.
            if (!stream->ParseEncryptData(frame, &m_work, &m_decrypt) || m_work.Size() < header + kTrailerSize)
                return;
            RepointPayload(frame, header);
            ClearEncryption(frame);
        } else if (stream->ParseEncryptData(frame, nullptr, nullptr)) {
            if (uint8_t* record = RecordIn(copy, length, frame->keyRecordOffset, {kRecordGmEncryption}, 3))
                record[2] = 0;
            ClearEncryption(frame);
        }
    }
}

// PNAV files.

CPNAVFile::CPNAVFile() : CFileParseBase(new (std::nothrow) CPNAVStream()) {}

IStreamAnalzyer* CPNAVFile::CreateStreamAnalyzer()
{
    return new (std::nothrow) CPNAVStream();
}

uint32_t CPNAVFile::SetKey(uint32_t keyType, const uint8_t* key, uint32_t length)
{
    // The analyzer's own answer is dropped, so QZ_OK does not show that the key was accepted.
    if (Analyzer())
        Analyzer()->SetKey(keyType, key, length);
    return QZ_OK;
}

uint32_t CPNAVFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    // The base class gets no extension pointer, so the caller's extension record is not filled.
    if (const uint32_t result = CFileParseBase::GetFrameByIndex(index, frame, nullptr); result != QZ_OK)
        return result;
    if (frame->encryptType == 1 && frame->encryptLength != 0 && Analyzer())
        static_cast<CPNAVStream*>(Analyzer())->DecryptFrame(frame);
    return QZ_OK;
}

// The older native formats.

CKVOldFile::CKVOldFile() : CFileParseBase(new (std::nothrow) CKVOldStream()) {}

IStreamAnalzyer* CKVOldFile::CreateStreamAnalyzer()
{
    return new (std::nothrow) CKVOldStream();
}

int32_t CKVOldFile::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue)
{
    // While indexing, a frame of this stream type ends the parse and is not indexed itself. The
    // mode is in the low 32 bits of the callback value.
    if (frame && uint32_t(callbackValue) == kModeIndex && frame->streamType == 5) {
        Stop();
        return 0;
    }
    // Frames that the analyzer cuts itself, before it has chosen a format, are indexed but not counted.
    if (frame && uint32_t(callbackValue) == kModeIndex && Analyzer() && Analyzer()->GetStreamType() == 0) {
        return IndexFrame(frame, ext, false);
    }
    return CFileParseBase::OnFrame(frame, ext, callbackValue);
}

uint64_t CKVOldFile::CorrectFrameTime(FrameInfo* frame)
{
    return DateTimeMs(frame);
}

// Native program streams.

CKVPSFile::CKVPSFile() : CFileParseBase(new (std::nothrow) CKVPSStream()) {}

IStreamAnalzyer* CKVPSFile::CreateStreamAnalyzer()
{
    return new (std::nothrow) CKVPSStream();
}

uint32_t CKVPSFile::GetFrameByIndex(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (const uint32_t result = CFileParseBase::GetFrameByIndex(index, frame, nullptr); result != QZ_OK)
        return result;
    // The base class returns the program stream bytes of the frame. The payloads are gathered in
    // m_output and moved to m_copy, which keeps them for the caller while m_output is emptied. A
    // frame that is neither video nor audio comes back with length 0.
    m_output.Clear();
    ExtractES(frame->frameType, frame->frameData, frame->frameDataLength);
    m_copy.assign(m_output.Data(), m_output.Data() + m_output.Size());
    m_output.Clear();
    frame->frameData = m_copy.data();
    frame->body = m_copy.data();
    frame->frameDataLength = uint32_t(m_copy.size());
    frame->bodyLength = uint32_t(m_copy.size());
    return QZ_OK;
}

uint32_t CKVPSFile::ExtractES(uint32_t frameType, const uint8_t* data, uint32_t length)
{
    if (!data || (frameType != kFrameVideo && frameType != kFrameAudio))
        return QZ_OK;
    // Only packets with exactly this id are taken; those of other streams are stepped over by
    // their length.
    const uint8_t streamId = frameType == kFrameVideo ? 0xE0 : 0xC0;
    // Packet by packet: each start code is followed by its packet length, so the payloads are never rescanned.
    const ByteView bytes(data, length);
    uint64_t at = 0;
    // Nine bytes are the fixed start of a packet: start code 3, id 1, length 2, flags 2 and header
    // length 1.
    while (at + 9 <= length) {
        ByteReader unit(bytes.subspan(at));
        if (unit.U24BE() != 1) {
            ++at;
            continue;
        }
        const uint8_t id = unit.U8();
        const uint64_t packetLength = unit.U16BE();
        if (id < 0xBC) {
            at += 4; // a pack header or a system code: the next start code follows
            continue;
        }
        // A packet at 100 with length 50 ends at 156; a header length of 5 puts the payload at
        // 114, so 42 bytes are appended. The last packet is cut at the end of the data.
        const uint64_t end = std::min<uint64_t>(at + 6 + packetLength, length);
        if (id == streamId) {
            unit.Skip(2); // the flags
            const uint64_t payload = at + 9 + unit.U8();
            // A packet with nothing behind its header is skipped, which also keeps `end - payload`
            // from wrapping.
            if (payload < end)
                m_output.Append(bytes.data() + payload, uint32_t(end - payload));
        }
        at = std::max(end, at + 4);
    }
    return QZ_OK;
}

} // namespace Korvel::Sievra
