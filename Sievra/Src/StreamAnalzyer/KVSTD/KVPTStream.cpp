/*
 * Gives the base parser its steps for this format: a sync code starts either a sound frame or a
 * video block, whose length field tells where it ends. IsSyncCode leaves the code it accepted in
 * m_scratchCode and BuildFrame chooses by it, so the two must run in that order for the same
 * position. A block whose length cannot be believed is left without one, and FindFrameEnd then
 * cuts it at the next code.
 */
#include "KVPTStream.h"

#include "KVAVStream.h"
#include "OldStreamTools.h"
#include "common/ByteReader.h"

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kBlockMagic = FourCC("KVPT");
constexpr uint32_t kBlockHeader = 8;
constexpr SyncCode kCodes[] = {{kOldAudioCode}, {kBlockMagic}};
constexpr uint32_t kParseWindow = 100;

} // namespace

bool CKVPTStream::IsSyncCode(uint32_t code)
{
    if (code != kOldAudioCode && code != kBlockMagic)
        return false;
    m_scratchCode = code;
    return true;
}

bool CKVPTStream::IsFrameBoundary(uint32_t code)
{
    return code == kOldAudioCode || code == kBlockMagic || code == 0xFFFFFFFF;
}

std::span<const SyncCode> CKVPTStream::SyncCodes() const
{
    return kCodes;
}

bool CKVPTStream::FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    if (frame->frameDataLength)
        return true;
    return CStreamParseBase::FindFrameEnd(buffer, position, frame);
}

bool CKVPTStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (m_scratchCode == kOldAudioCode) {
        if (!ReadOldAudioFrame(buffer, position, kOldAudioShortHeader, QZ_STREAM_AUDIO, frame))
            return false;
        frame->frameSeq = GetNextAudioSeq();
        return true;
    }
    return BuildVideoBlock(buffer, position, frame);
}

bool CKVPTStream::BuildVideoBlock(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    const uint64_t available = buffer->GetSize() - position;
    if (available < kBlockHeader)
        return false;
    ByteReader in(buffer->View(position, kBlockHeader));
    in.Skip(4); // "KVPT"
    const uint64_t length = in.U32LE();
    if (!in.Ok())
        return false;
    // In effect, length plus header may not exceed the capacity: at a capacity of 1000 a length of
    // 992 passes and 993 does not. The test has to come before the wait below, which would never
    // end for such a block.
    if (length + kBlockHeader + 4 > buffer->GetCapacity() + uint64_t(4)) {
        // More than the input could ever hold: cut the block at the next sync code instead of waiting for it.
        frame->valid = kKvavBad;
        return true;
    }
    // The 4 extra bytes are the next code, which CheckFrame looks at.
    if (available < length + kBlockHeader + 4)
        return false;
    const uint8_t* data = buffer->GetData(position, uint32_t(length + kBlockHeader));
    if (!data)
        return false;
    frame->frameType = kFrameVideo;
    frame->encodeType = kEncodeMpeg4;
    frame->streamType = QZ_STREAM_KVPT;
    frame->deinterlace = 2;
    frame->frameData = data;
    frame->frameDataLength = uint32_t(length + kBlockHeader);
    frame->body = data + kBlockHeader;
    frame->bodyLength = uint32_t(length);
    const ByteView payload(frame->body, frame->bodyLength);
    // Only a block whose first VOP has sub type 0 is a key frame; its size is looked for in the
    // first 100 payload bytes and falls back to 352 by 288.
    if (FirstVopSubType(payload) == 0) {
        frame->subType = kSubKey;
        if (!ReadMpeg4PictureSize(Slice(payload, 0, kParseWindow), frame)) {
            frame->width = 352;
            frame->height = 288;
        }
        ScanMpeg4Headers(payload, frame->bodyLength, false, frame);
    } else {
        frame->subType = kSubPredicted;
    }
    FillFrameInfo(frame);
    // Numbered last, so a block that was put off for more data does not use up a sequence number.
    frame->frameSeq = GetNextVideoSeq();
    return true;
}

void CKVPTStream::CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint64_t next = uint64_t(position) + frame->frameDataLength;
    if (next + 4 > buffer->GetSize() || !IsFrameBoundary(buffer->PeekU32BE(uint32_t(next))))
        frame->valid = kKvavBad;
}

} // namespace Korvel::Sievra
