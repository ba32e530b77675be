/*
 * Cuts length-prefixed chunks and makes one video frame of each: ReadHeader sizes the chunk, then
 * FillFrame takes the timestamp and rate from its header.
 */
#include "LvffStream.h"

namespace Korvel::Sievra {

CCompanyStream::Header CLvffStream::ReadHeader(ByteView header, uint32_t, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(4); // "00dc"
    // The size counts from the timestamp on.
    const uint32_t size = in.U32LE();
    if (!in.Ok())
        return Header::kDamage;
    // A size of 100 makes a 108-byte frame with 92 payload bytes. A size below 8 gives an empty
    // payload instead of wrapping.
    return Declare(layout, uint64_t(size) + 8, kHeader, size > 8 ? size - 8 : 0);
}

bool CLvffStream::FillFrame(ByteView whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(8); // "00dc" and the size
    const uint32_t timestamp = in.U32LE();
    in.Skip(2); // bytes 12 and 13
    const uint16_t rate = in.U16LE();
    if (!in.Ok())
        return false;
    frame->streamType = QZ_STREAM_LVFF;
    frame->frameType = kFrameVideo;
    frame->timestamp = timestamp;
    ParseVideo(frame);
    // Stored after ParseVideo, so the header's rate is the one that stands.
    frame->frameRate = rate;
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
