/*
 * Cuts PNAV streams into frames, reads their extension records, decrypts marked regions and checks
 * the result. IsSyncCode leaves the code it met in m_scratchCode, and BuildFrame chooses by it
 * between a lone trailer and a whole frame. BuildFrame also fills m_records, which CheckFrame
 * reads afterwards, so the two must run in that order on the same frame. Picture fields pass from
 * key frames to predicted ones through m_keyFrame, and the last video sequence number is kept to
 * notice gaps.
 */
#include "PNAVStream.h"

#include "KVAVStream.h"

#include <cstring>

namespace Korvel::Sievra {

namespace {

using namespace Kav;

constexpr uint32_t kMagic = FourCC("PNAV");
constexpr uint32_t kTrailer = FourCC("pnav");
constexpr SyncCode kCodes[] = {{kMagic}, {kTrailer}};

} // namespace

uint32_t CPNAVStream::SetKey(uint32_t keyType, const uint8_t* key, uint32_t length)
{
    return keyType == 1 && m_aes.SetKey(key, length) ? QZ_OK : QZ_BAD_PARAMETER;
}

bool CPNAVStream::IsValidHeader(const uint8_t* header)
{
    return CKVAVStream::IsValidHeader(header);
}

bool CPNAVStream::IsSyncCode(uint32_t code)
{
    if (code != kMagic && code != kTrailer)
        return false;
    // BuildFrame is not given the code, so it is kept here for it.
    m_scratchCode = code;
    return true;
}

bool CPNAVStream::IsFrameBoundary(uint32_t code)
{
    return code == kMagic || code == kTrailer;
}

std::span<const SyncCode> CPNAVStream::SyncCodes() const
{
    return kCodes;
}

bool CPNAVStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    // A bad frame is still reported with true, but covers only the four bytes of the magic; false
    // is left for a header that cannot be read or a frame that is not all there.
    auto bad = [frame] {
        frame->frameDataLength = frame->bodyLength = 4;
        frame->valid = kKvavBad;
        return true;
    };
    const uint32_t available = buffer->GetSize() - position;
    // The trailer of a well-formed frame is counted in that frame's length, so one met as a sync
    // code stands alone and is passed over as four bytes.
    if (m_scratchCode == kTrailer) {
        frame->valid = kKvavSkipped;
        frame->frameData = frame->body = buffer->GetData(position, 4);
        frame->frameDataLength = frame->bodyLength = 4;
        return true;
    }
    if (available < kHeaderSize)
        return false;
    const ByteView headerBytes = buffer->View(position, kHeaderSize);
    KvavFrameHeader header;
    if (!header.Read(headerBytes))
        return false;
    // Read as signed, a length of 0x80000000 or more turns negative and fails the test for less
    // than 1.
    const auto length = int32_t(header.length);
    const uint32_t extension = header.extensionLength;
    // The header is judged before the wait for the whole frame; otherwise a damaged length would
    // hold up the stream for bytes that may never come.
    if (HeaderCheck(headerBytes.data()) != header.check || length < 1 || uint32_t(length) >= kMaxFrameLength)
        return bad();
    // The extension area and the trailer must fit in the frame.
    if (uint32_t(length) < kMinFrameSize + extension)
        return bad();
    const uint32_t total = uint32_t(length);
    if (total > available)
        return false;
    auto* data = const_cast<uint8_t*>(buffer->GetData(position, total));
    if (!data)
        return false;
    KindToType(header.kind, header.subKind, KvavDialect::Pnav, &frame->frameType, &frame->subType);
    ReadHeaderTime(header, frame);
    ext->frameSeq = frame->frameSeq;
    // The table starts empty for each frame, so a record of the frame before cannot act on this
    // one.
    m_records = RecordTable();
    WalkRecords({data + kHeaderSize, extension}, KvavDialect::Pnav, false, frame, ext, &m_records, &m_copies);
    // Set before FillFromKeyFrame, so that a key frame's saved copy carries it on to the predicted
    // frames.
    if (frame->encodeType == kEncodeMpeg4 || frame->encodeType == kEncodeH264)
        frame->deinterlace = 2;
    frame->streamType = m_records.scalable ? QZ_STREAM_SVC : QZ_STREAM_PNAV;
    frame->frameData = data;
    frame->frameDataLength = total;
    frame->body = data + kHeaderSize + extension;
    frame->bodyLength = total - kMinFrameSize - extension;
    FillFromKeyFrame(frame);
    // Record 0x89 makes the whole payload the region; record 0x95 then decrypts the region as it stands.
    if (m_records.wholeEncryption != RecordTable::kAbsent)
        frame->encryptLength = frame->bodyLength;
    // The result is not used: without a key the frame goes out with its region still encrypted.
    if (m_records.partialEncryption != RecordTable::kAbsent && frame->encryptType == 1 && frame->encryptLength)
        DecryptFrame(frame);
    return true;
}

void CPNAVStream::FillFromKeyFrame(FrameInfo* frame)
{
    if (frame->frameType != kFrameVideo)
        return;
    const uint32_t sub = frame->subType;
    if (IsKeySubType(sub)) {
        m_keyFrame = *frame;
        // The copy serves for its picture fields only; the data pointers belong to a buffer that
        // moves on.
        m_keyFrame.body = m_keyFrame.frameData = nullptr;
        return;
    }
    // Frames of other sub types keep what their own records gave.
    if (sub != kSubPredicted && sub != kSubPredictedB && sub != kSubBidirectional)
        return;
    // These overwrite whatever the frame's own records said. Before the first key frame, they are
    // the initial values of m_keyFrame.
    frame->encodeType = m_keyFrame.encodeType;
    frame->deinterlace = m_keyFrame.deinterlace;
    frame->width = m_keyFrame.width;
    frame->height = m_keyFrame.height;
    frame->frameRate = m_keyFrame.frameRate;
    frame->rotationAngle = m_keyFrame.rotationAngle;
    frame->rateNumerator = m_keyFrame.rateNumerator;
    frame->rateDenominator = m_keyFrame.rateDenominator;
}

// The encrypt type stays 1 afterwards, so a second call on the same frame would run the cipher
// over bytes already decrypted.
bool CPNAVStream::DecryptFrame(FrameInfo* frame)
{
    if (!frame || frame->encryptType != 1 || !m_aes.HasKey() || !frame->body)
        return false;
    const uint32_t offset = frame->encryptOffset;
    const uint32_t length = frame->encryptLength;
    // In 32 bits, offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 and pass.
    if (uint64_t(offset) + length > frame->bodyLength)
        return false;
    auto* region = const_cast<uint8_t*>(frame->body) + offset;
    if (m_scratch.size() < length)
        m_scratch.resize(length);
    uint32_t produced = length;
    if (!m_aes.Decrypt(region, length, m_scratch.data(), &produced) || produced > length)
        return false;
    // Only what the cipher produced is copied back: if it gives 96 bytes for a region of 100, the
    // last 4 stay as they were.
    std::memcpy(region, m_scratch.data(), produced);
    return true;
}

void CPNAVStream::CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)buffer, (void)position, (void)ext;
    if (frame->frameType == kFrameVideo && frame->totalChannels == 0) {
        const uint32_t sequence = frame->frameSeq;
        // After 7, a 10 reports one gap record numbered 9, while 8 or a repeated 7 reports none.
        // UINT32_MAX stands for no video frame yet.
        if (m_lastVideoSeq != UINT32_MAX && sequence != m_lastVideoSeq + 1 && sequence != m_lastVideoSeq && m_sink) {
            FrameInfo gap{};
            gap.frameType = frame->frameType;
            gap.frameSeq = sequence - 1;
            gap.valid = kKvavSequenceGap;
            m_sink->OnFrame(&gap, nullptr, 0);
        }
        // Stored before the checks below, so a video frame that fails them still counts in the
        // sequence.
        m_lastVideoSeq = sequence;
    }
    const uint8_t* data = frame->frameData;
    const uint32_t total = frame->frameDataLength;
    KvavFrameHeader header;
    KvavFrameTrailer trailer;
    // The first test that fails decides the value of `valid`; the later ones are not reached.
    if (!data || !header.Read({data, total}) || !trailer.Read({data, total}) || trailer.tag != kTrailer) {
        frame->valid = kKvavBad;
        return;
    }
    if (HeaderCheck(data) != header.check) {
        frame->valid = kKvavCheckByte;
        return;
    }
    if (trailer.length != total) {
        frame->valid = kKvavTrailerLength;
        return;
    }
    const uint32_t extension = header.extensionLength;
    const ByteView payload(data + kHeaderSize + extension, total - kMinFrameSize - extension);
    // Record bytes 1 to 4 hold the expected sum, low byte first, and byte 7 is handed to the
    // calculation. A decrypted frame keeps its encrypt type and so is not checked here.
    if (m_records.hasDataCheck && frame->encryptType == 0 &&
        DataCheckOf(payload, m_records.dataCheck[7]) != LoadU32LE(m_records.dataCheck + 1)) {
        frame->valid = kKvavDataCheck;
        return;
    }
    if (header.subKind == kAttachmentSubKind && !StripAttachment(frame, [](uint32_t code) { return code == kTrailer; }))
        frame->valid = kKvavAttachment;
}

uint32_t CPNAVStream::ReparseFrame(IndexInfo* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (!index || !frame || !frame->frameData || frame->frameDataLength < kHeaderSize)
        return QZ_BAD_PARAMETER;
    // Stands in when the caller wants no extended information.
    ExtKVAVIFrameInfo scratch{};
    return ReparseKvavFrame(frame, KvavDialect::Pnav, false, ext ? ext : &scratch, &m_copies);
}

} // namespace Korvel::Sievra
