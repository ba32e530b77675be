#include "HuangHeStream.h"

namespace Korvel::Sievra {

CCompanyStream::Header CHuangHeStream::ReadHeader(ByteView header, uint32_t, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(4); // the sync code
    // The length counts from byte 12 on.
    const uint32_t length = in.U32LE();
    if (!in.Ok())
        return Header::kDamage;
    return Declare(layout, uint64_t(length) + 12, kHeader, length > 32 ? length - 32 : 0);
}

bool CHuangHeStream::FillFrame(ByteView whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(22); // sync code, length and bytes 8 to 21
    const uint16_t width = in.U16LE();
    const uint16_t height = in.U16LE();
    in.Skip(2); // bytes 26 and 27
    const uint16_t rate = in.U16LE();
    in.Skip(6); // bytes 30 to 35
    const uint32_t timestamp = in.U32LE();
    if (!in.Ok())
        return false;
    frame->streamType = QZ_STREAM_HUANGHE;
    frame->frameType = kFrameVideo;
    frame->timestamp = timestamp;
    ParseVideo(frame);
    frame->frameRate = rate;
    frame->height = height;
    frame->width = width;
    FillFrameInfo(frame);
    return true;
}

} // namespace Korvel::Sievra
