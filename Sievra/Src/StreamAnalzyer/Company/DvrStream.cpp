/*
 * Cuts frames by the length in their header: ReadHeader() declares it and FillFrame() has the
 * video parsed.
 */
#include "DvrStream.h"

namespace Korvel::Sievra {

CCompanyStream::Header CDvrStream::ReadHeader(ByteView header, uint32_t, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(4); // the sync code
    const uint32_t length = in.U32LE();
    if (!in.Ok())
        return Header::kDamage;
    // Widened first, as 16 + 0xFFFFFFFF would wrap to 15 in 32 bits.
    return Declare(layout, uint64_t(kHeader) + length, kHeader, length);
}

bool CDvrStream::FillFrame(ByteView, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    frame->streamType = QZ_STREAM_DVR;
    frame->frameType = kFrameVideo;
    ParseVideo(frame);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
