/*
 * Cuts units by the payload length in their header and hands on each one, parsed as video or
 * marked as recut according to its kind byte.
 */
#include "SanliStream.h"

namespace Korvel::Sievra {

CCompanyStream::Header CSanliStream::ReadHeader(ByteView header, uint32_t, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(4); // the sync code
    const uint32_t length = in.U32LE();
    if (!in.Ok())
        return Header::kDamage;
    // Widened before the addition, because a length near the u32 limit would otherwise wrap to a
    // tiny frame.
    return Declare(layout, uint64_t(kHeader) + length, kHeader, length);
}

bool CSanliStream::FillFrame(ByteView whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(15); // sync code, payload length and bytes 8 to 14
    const uint8_t kind = in.U8();
    if (!in.Ok())
        return false;
    frame->streamType = QZ_STREAM_SANLI;
    // Other kinds still go out, but skip the video parsing.
    if (kind != 1) {
        MarkRecut(frame);
        return true;
    }
    frame->frameType = kFrameVideo;
    ParseVideo(frame);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
