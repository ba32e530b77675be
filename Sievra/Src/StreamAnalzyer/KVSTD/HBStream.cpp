/*
 * Splits the input into long-form audio frames and fixed video blocks, then turns the blocks back
 * into MPEG-4 pictures. Good blocks reach OnFrame, which appends their payload to m_inner and runs
 * the inner analyzer with this object as its sink, so finished pictures come back through the same
 * OnFrame under another stream type. m_assembly decides whether those pictures pass on. A gap, a
 * bad block or a changed picture format sets it back until the next key frame.
 */
#include "HBStream.h"

#include "KVAVStream.h"
#include "OldStreamTools.h"
#include "common/ByteReader.h"

#include <ctime>

namespace Korvel::Sievra {

namespace {

constexpr uint32_t kBlockCode = 0x000001F2;
constexpr SyncCode kCodes[] = {{kOldAudioCode}, {kBlockCode}};
constexpr uint32_t kBlockHeader = 16;
constexpr uint32_t kBlockData = 1024;
constexpr uint32_t kBlockSize = kBlockHeader + kBlockData;

} // namespace

bool CHBStream::IsSyncCode(uint32_t code)
{
    if (code != kOldAudioCode && code != kBlockCode)
        return false;
    // BuildFrame chooses between audio and block by this remembered code, so it must run after the
    // match that set it.
    m_scratchCode = code;
    return true;
}

bool CHBStream::IsFrameBoundary(uint32_t code)
{
    return code == kOldAudioCode || code == kBlockCode || code == 0xFFFFFFFF;
}

std::span<const SyncCode> CHBStream::SyncCodes() const
{
    return kCodes;
}

bool CHBStream::FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    if (frame->frameDataLength)
        return true;
    return CStreamParseBase::FindFrameEnd(buffer, position, frame);
}

bool CHBStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (m_scratchCode == kOldAudioCode) {
        if (!ReadOldAudioFrame(buffer, position, kOldAudioLongHeader, QZ_STREAM_HB, frame))
            return false;
        frame->frameSeq = m_audioSeq++;
        return true;
    }
    return BuildBlock(buffer, position, frame);
}

bool CHBStream::BuildBlock(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    // The four extra bytes are the next code, which CheckFrame peeks at: 16 + 1024 + 4, so 1044
    // bytes must be there before a block is built.
    if (buffer->GetSize() - position < kBlockSize + 4)
        return false;
    const uint8_t* data = buffer->GetData(position, kBlockSize);
    if (!data)
        return false;
    ByteReader in(ByteView(data, kBlockHeader));
    in.Skip(5); // the code and byte 4
    const uint8_t rate = in.U8();
    const uint16_t size = in.U16LE();
    const uint32_t utcSeconds = in.U32BE();
    const uint32_t sequence = in.U32LE();
    if (!in.Ok())
        return false;
    frame->frameType = kFrameVideo;
    frame->streamType = QZ_STREAM_HB;
    frame->encodeType = kEncodeMpeg4;
    frame->deinterlace = 2;
    frame->frameData = data;
    frame->frameDataLength = kBlockSize;
    frame->body = data + kBlockHeader;
    frame->bodyLength = kBlockData;
    frame->frameRate = rate >> 3;
    // Both sizes count units of 16 pixels, the width in bits 3 to 8 and the height from bit 9 up:
    // 0x24B0 gives 22 * 16 = 352 by 18 * 16 = 288.
    frame->width = ((size >> 3) & 0x3F) * 16;
    frame->height = (size >> 9) * 16;
    frame->frameSeq = sequence;
    // The recorder's UTC seconds, broken down and read back as local time.
    const std::time_t seconds = std::time_t(utcSeconds);
    std::tm broken{};
    if (gmtime_r(&seconds, &broken)) {
        broken.tm_isdst = -1;
        frame->timestamp = uint32_t(std::mktime(&broken));
        frame->time = {uint32_t(broken.tm_year + 1900),
                       uint32_t(broken.tm_mon + 1),
                       uint32_t(broken.tm_mday),
                       uint32_t(broken.tm_hour),
                       uint32_t(broken.tm_min),
                       uint32_t(broken.tm_sec),
                       0};
    }
    // A new size or rate means another picture stream, so the sequence run and the assembly both
    // start over.
    if (m_haveBlock && m_storedBlock.width &&
        (frame->width != m_storedBlock.width || frame->height != m_storedBlock.height ||
         frame->frameRate != m_storedBlock.frameRate)) {
        m_lastBlockSeq = 0;
        m_assembly = kRestart;
    }
    m_storedBlock = *frame;
    // The stored description outlives the buffer, so it must not keep pointers into it.
    m_storedBlock.frameData = m_storedBlock.body = nullptr;
    m_haveBlock = true;
    return true;
}

void CHBStream::CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint64_t next = uint64_t(position) + frame->frameDataLength;
    if (next + 4 > buffer->GetSize() || !IsFrameBoundary(buffer->PeekU32BE(uint32_t(next)))) {
        frame->valid = kKvavBad;
        m_lastBlockSeq = 0;
        m_assembly = kRestart;
        return;
    }
    if (frame->frameType != kFrameVideo)
        return;
    // Zero means that no run is open. After block 7, block 8 continues the run; block 10 is marked
    // as a gap and closes it, and the block after that opens a new run with m_inner emptied.
    if (m_lastBlockSeq) {
        if (frame->frameSeq == m_lastBlockSeq + 1) {
            m_lastBlockSeq = frame->frameSeq;
        } else {
            m_lastBlockSeq = 0;
            frame->valid = kKvavSequenceGap;
            m_assembly = kRestart;
        }
    } else {
        m_lastBlockSeq = frame->frameSeq;
        m_inner.Clear();
    }
}

int32_t CHBStream::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, uint64_t callbackValue)
{
    (void)ext, (void)callbackValue;
    if (frame->streamType == QZ_STREAM_HB && frame->valid == kKvavGood) {
        if (frame->frameType == kFrameAudio) {
            if (m_sink)
                m_sink->OnFrame(frame, nullptr, 0);
            return 0;
        }
        // The block that finds a restart pending is not fed; feeding begins with the next one,
        // while pictures are held back until a key frame.
        if (m_assembly == kRestart) {
            m_assembly = kAwaitKey;
            m_inner.Clear();
            return 0;
        }
        m_inner.InputData(frame->body, frame->bodyLength);
        m_analyzer.ParseData(&m_inner, this);
        return 0;
    }
    if (frame->streamType == QZ_STREAM_MPEG4 && frame->frameType == kFrameVideo) {
        // The state changes before the test below, so the key frame itself is delivered too.
        if (m_assembly == kAwaitKey && frame->subType == kSubKey)
            m_assembly = kPassing;
        if (m_assembly == kPassing)
            PassOn(frame);
    }
    return 0;
}

void CHBStream::PassOn(FrameInfo* frame)
{
    const uint8_t* copy = m_copies.Copy({frame->frameData, frame->frameDataLength});
    if (!copy) {
        m_copies.Clear();
        m_inner.Clear();
        m_assembly = kAwaitKey;
        return;
    }
    // The offset of the body is taken from the old frameData, so this line must come before
    // frameData is replaced.
    frame->body = copy + (frame->body - frame->frameData);
    frame->frameData = copy;
    frame->streamType = QZ_STREAM_HB;
    frame->frameRate = m_storedBlock.frameRate;
    if (m_sink)
        m_sink->OnFrame(frame, nullptr, 0);
}

uint32_t CHBStream::ResetAssembly()
{
    m_assembly = kPassing;
    m_copies.Clear();
    m_inner.Clear();
    return 0;
}

} // namespace Korvel::Sievra
