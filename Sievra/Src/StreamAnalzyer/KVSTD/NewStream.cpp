/*
 * Cuts a buffered byte stream into video, audio and data frames, each opened by a four-byte code,
 * and hands them to the sink. IsSyncCode() stores the code it matched in m_scratchCode, and
 * BuildFrame() picks the frame's reader from that, so the match has to come first. Video lengths
 * come from the frame's header, while a data frame ends where the next boundary code is found.
 * CheckFrame() then confirms that a boundary code follows the frame. Frames without a time of
 * their own borrow the one in m_lastKeyFrame.
 */
#include "NewStream.h"

#include "KVAVStream.h"
#include "OldStreamTools.h"
#include "common/ByteReader.h"
#include "common/KavFormat.h"

namespace Korvel::Sievra {

namespace {

constexpr SyncCode kCodes[] = {{0x000001FA}, {0x000001FB}, {0x000001FC}, {0x000001FD}, {0x000001F0}, {0x000001F1}};
// The sync codes plus FFFFFFFF, which ends a frame but starts none. IsFrameBoundary() has to
// accept the same set.
constexpr SyncCode kBoundaries[] = {{0x000001FA}, {0x000001FB}, {0x000001FC}, {0x000001FD},
                                    {0x000001F0}, {0x000001F1}, {0xFFFFFFFF}};
constexpr uint32_t kDataCode = 0x000001F1;
constexpr uint32_t kDataHeaderRead = 17;

/// The header length of a data frame by its kind.
uint32_t DataHeaderLength(uint8_t kind)
{
    // Kinds 0, 3 and everything from 8 up give 0, so their body starts at the frame's own code.
    // The longest entry, 17, equals kDataHeaderRead.
    constexpr uint32_t kLengths[] = {0, 12, 12, 0, 17, 16, 17, 12};
    return kind < std::size(kLengths) ? kLengths[kind] : 0;
}

} // namespace

bool CNewStream::IsSyncCode(uint32_t code)
{
    for (const SyncCode& sync : kCodes)
        if (sync.value == code) {
            m_scratchCode = code;
            return true;
        }
    return false;
}

// Unlike IsSyncCode(), leaves m_scratchCode alone, so testing the code after a frame cannot change
// which kind is being built.
bool CNewStream::IsFrameBoundary(uint32_t code)
{
    for (const SyncCode& sync : kCodes)
        if (sync.value == code)
            return true;
    return code == 0xFFFFFFFF;
}

std::span<const SyncCode> CNewStream::SyncCodes() const
{
    return kCodes;
}

std::span<const SyncCode> CNewStream::BoundaryCodes() const
{
    return kBoundaries;
}

bool CNewStream::FindFrameEnd(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    // A length already set by a reader settles the end; only a frame without one needs the base
    // class's search.
    if (frame->frameDataLength)
        return true;
    return CStreamParseBase::FindFrameEnd(buffer, position, frame);
}

bool CNewStream::IsLongHeaderCode(uint8_t code) const
{
    // In variant 192 every code but FB and FD counts as long, so BuildFrame() has to branch off
    // audio and data codes before asking.
    const bool oddCode = code == 0xFB || code == 0xFD;
    return m_variant == 192 ? !oddCode : oddCode;
}

bool CNewStream::BuildFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    const uint8_t code = uint8_t(m_scratchCode);
    if (m_scratchCode == kOldAudioCode) {
        if (!ReadOldAudioFrame(buffer, position, kOldAudioShortHeader, QZ_STREAM_NEW, frame))
            return false;
        frame->time = m_lastKeyFrame.time;
        return true;
    }
    if (m_scratchCode == kDataCode)
        return BuildDataFrame(buffer, position, frame);
    return IsLongHeaderCode(code) ? BuildKeyFrame(buffer, position, frame)
                                  : BuildPredictedFrame(buffer, position, frame);
}

bool CNewStream::BuildKeyFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    const uint32_t headerSize = m_variant == 193 ? 20 : 16;
    const uint64_t available = buffer->GetSize() - position;
    // The 4 extra bytes are the code after the frame, which CheckFrame() reads.
    if (available < headerSize + 4)
        return false;
    ByteReader in(buffer->View(position, headerSize));
    in.Skip(3); // 00 00 01
    const uint8_t code = in.U8();
    const uint8_t scan = in.U8();
    const uint8_t rateAndInterlace = in.U8();
    const uint8_t width = in.U8();
    const uint8_t height = in.U8();
    const uint32_t packedTime = in.U32LE();
    const uint64_t length = in.U24LE();
    if (!in.Ok())
        return false;
    // A frame larger than the buffer's capacity could never be complete, so it is marked bad at
    // once instead of being waited for.
    if (length > buffer->GetCapacity()) {
        frame->valid = kKvavBad;
        return true;
    }
    if (available < length + headerSize + 4)
        return false;
    const uint8_t* data = buffer->GetData(position, uint32_t(length + headerSize));
    if (!data)
        return false;
    frame->frameType = kFrameVideo;
    frame->subType = kSubKey;
    frame->streamType = QZ_STREAM_NEW;
    // Sizes are stored in units of 8 pixels: 88 gives 704.
    frame->width = width * 8u;
    frame->height = height * 8u;
    // The low five bits are the rate and the top three the interlace mode: 0x39 gives rate 25 and
    // mode 1.
    frame->frameRate = rateAndInterlace & 0x1F;
    uint32_t interlace = rateAndInterlace >> 5;
    const bool standard =
        (frame->width == 704 || frame->width == 352) && (frame->height == 576 || frame->height == 480);
    // Mode 0 stands only for the four standard sizes; 640x480, for example, becomes mode 2.
    if (interlace == 0 && !standard)
        interlace = 2;
    frame->encodeType = code == 0xFC || code == 0xFD ? kEncodeH264B : kEncodeMpeg4;
    if (frame->encodeType == kEncodeH264B && (scan & 0x0F) == 2)
        interlace = 1;
    frame->deinterlace = interlace;
    const Kav::PackedTime time = Kav::UnpackTime(packedTime);
    uint32_t year = time.year;
    if (headerSize == 16) {
        // Recorders of this variant wrote the year shifted; these corrections undo it.
        if (year >= 2050)
            year -= 42;
        // Tests the result of the first correction, so both can apply: 2062 becomes 2020, then
        // 2004, while 2050 becomes 2008 and stays.
        if (year >= 2020)
            year -= 16;
    }
    frame->time = {year, time.month, time.day, time.hour, time.minute, time.second, 0};
    frame->frameData = data;
    frame->frameDataLength = uint32_t(length + headerSize);
    frame->body = data + headerSize;
    frame->bodyLength = uint32_t(length);
    FillFrameInfo(frame);
    return true;
}

bool CNewStream::BuildPredictedFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    const uint32_t headerSize = m_variant == 193 ? 12 : 8;
    const uint64_t available = buffer->GetSize() - position;
    if (available < headerSize)
        return false;
    ByteReader in(buffer->View(position, headerSize));
    in.Skip(4); // the code
    const uint64_t length = in.U24LE();
    if (!in.Ok())
        return false;
    if (length > buffer->GetCapacity()) {
        frame->valid = kKvavBad;
        return true;
    }
    if (available < length + headerSize + 4)
        return false;
    frame->frameType = kFrameVideo;
    frame->subType = kSubPredicted;
    frame->streamType = QZ_STREAM_NEW;
    // The short header holds no time, so the last key frame's is used.
    frame->time = m_lastKeyFrame.time;
    const uint8_t* data = buffer->GetData(position, uint32_t(length + headerSize));
    if (!data)
        return false;
    frame->frameData = data;
    frame->frameDataLength = uint32_t(length + headerSize);
    frame->body = data + headerSize;
    frame->bodyLength = uint32_t(length);
    FillFrameInfo(frame);
    return true;
}

bool CNewStream::BuildDataFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame)
{
    if (buffer->GetSize() - position < kDataHeaderRead)
        return false;
    const uint8_t kind = buffer->GetByte(position + 4);
    // The search starts behind the frame's own code, which is a boundary code too and would
    // otherwise end the frame at length 0.
    const uint32_t from = m_endSearch.ResumeAt(buffer, position, position + 4);
    const uint32_t next = buffer->FindCode(kBoundaries, from);
    if (next == kNoPosition) {
        m_endSearch.Missed(buffer, from);
        return false;
    }
    m_endSearch.Found();
    const uint32_t length = next - position;
    const uint8_t* data = buffer->GetData(position, length);
    // Keeps the body inside the frame: kind 4 with the next code 12 bytes on gets a header of 12
    // and an empty body, not a wrapped length.
    const uint32_t header = std::min(DataHeaderLength(kind), length);
    frame->frameType = kFrameData;
    frame->streamType = QZ_STREAM_NEW;
    frame->frameData = data;
    frame->frameDataLength = length;
    frame->body = data + header;
    frame->bodyLength = length - header;
    return true;
}

void CNewStream::CheckFrame(CLogicData* buffer, uint32_t position, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    // Added in 64 bits so that a large position and length cannot wrap past the size test.
    const uint64_t next = uint64_t(position) + frame->frameDataLength;
    if (next + 4 > buffer->GetSize() || !IsFrameBoundary(buffer->PeekU32BE(uint32_t(next))))
        frame->valid = kKvavBad;
}

void CNewStream::Deliver(FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    (void)ext;
    if (frame->frameType == kFrameVideo) {
        // A width without a height drops the frame before it uses up a sequence number. A video
        // frame with width 0 is still delivered, but gets no new number here.
        if (frame->width && !frame->height)
            return;
        if (frame->width)
            frame->frameSeq = GetNextVideoSeq();
    } else if (frame->frameType == kFrameAudio) {
        frame->frameSeq = GetNextAudioSeq();
    } else if (frame->frameType == kFrameData) {
        frame->frameSeq = m_dataSeq++;
    }
    if (m_sink)
        m_sink->OnFrame(frame, nullptr, m_callbackValue);
}

} // namespace Korvel::Sievra
