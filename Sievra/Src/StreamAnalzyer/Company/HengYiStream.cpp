/*
 * Holds back the cut loop until the stream's info block is settled, then cuts frames by their
 * declared length. ParseInfoHeader() runs first on each call until it has copied the block to
 * m_info, met the 0x1C7 code instead, or run out of input while flushing. FillFrame() later takes
 * the audio sample rate and the video frame rate from m_info.
 */
#include "HengYiStream.h"

#include <algorithm>
#include <cstring>

namespace Korvel::Sievra {

uint32_t CHengYiStream::ParseData(CLogicData* buffer, IFrameCallBack* sink)
{
    if (!buffer || !sink)
        return QZ_BAD_PARAMETER;
    if (!m_infoSettled && !ParseInfoHeader(buffer))
        return QZ_OK;
    return CLengthPrefixedStream::ParseData(buffer, sink);
}

bool CHengYiStream::ParseInfoHeader(CLogicData* buffer)
{
    static constexpr SyncCode kCodes[] = {{0x000001C6}, {0x000001C7}};
    const uint32_t at = buffer->FindCode(kCodes, 0);
    if (at == kNoPosition) {
        if (m_flushing)
            return m_infoSettled = true;
        EndParse();
        // The last three bytes stay, as they may begin a split code.
        buffer->ClearFront(std::max<int64_t>(int64_t(buffer->GetSize()) - 3, 0));
        return false;
    }
    if (buffer->PeekU32BE(at) == 0x000001C6) {
        const uint8_t* info = buffer->GetData(at, kInfoSize);
        if (!info) {
            if (m_flushing)
                return m_infoSettled = true;
            // The code moves to the front and waits there for the rest of its block.
            buffer->ClearFront(at);
            return false;
        }
        std::memcpy(m_info, info, kInfoSize);
    }
    return m_infoSettled = true;
}

CCompanyStream::Header CHengYiStream::ReadHeader(ByteView header, uint32_t, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(4); // the sync code
    const uint8_t kind = in.U8();
    in.Skip(9); // bytes 5 to 13
    // The length counts from byte 18 on.
    const uint32_t length = in.U32LE();
    // A block of another kind, or a bare code, carries nothing a frame could hold: the scan goes on to the next
    // code.
    if (!in.Ok() || (kind != 1 && kind != 2 && kind != 8))
        return Header::kDamage;
    // A length of 104 makes a frame of 122 bytes with 100 of payload, as the first four counted
    // bytes are not payload. Lengths of 4 or less give none instead of wrapping.
    return Declare(layout, uint64_t(length) + 18, kHeader, length > 4 ? length - 4 : 0);
}

bool CHengYiStream::FillFrame(ByteView whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(4); // the sync code
    const uint8_t kind = in.U8();
    if (!in.Ok())
        return false;
    frame->streamType = QZ_STREAM_HENGYI;
    if (kind == 8) {
        frame->frameType = kFrameAudio;
        frame->samplesPerSec = LoadU16LE(m_info + 12);
        frame->channels = 1;
        frame->bitsPerSample = 16;
        return true;
    }
    frame->frameType = kFrameVideo;
    ParseVideo(frame);
    // A nonzero rate from the info block replaces the one ParseVideo() left.
    if (const uint16_t rate = LoadU16LE(m_info + 10))
        frame->frameRate = rate;
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
