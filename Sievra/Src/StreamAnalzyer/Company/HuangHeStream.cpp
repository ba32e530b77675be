#include "HuangHeStream.h"

namespace Korvel::Sievra {

CCompanyStream::Header CHuangHeStream::ReadHeader(const uint8_t* header, uint32_t, FrameLayout* layout)
{
    // The length counts from byte 12 on.
    const uint32_t length = LoadU32LE(header + 4);
    return Declare(layout, uint64_t(length) + 12, kHeader, length > 32 ? length - 32 : 0);
}

bool CHuangHeStream::FillFrame(const uint8_t* whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    frame->streamType = QZ_STREAM_HUANGHE;
    frame->frameType = kFrameVideo;
    frame->timestamp = LoadU32LE(whole + 36);
    ParseVideo(frame);
    frame->frameRate = LoadU16LE(whole + 28);
    frame->height = LoadU16LE(whole + 24);
    frame->width = LoadU16LE(whole + 22);
    FillFrameInfo(frame);
    return true;
}

} // namespace Korvel::Sievra
