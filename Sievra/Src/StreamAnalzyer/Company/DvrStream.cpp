#include "DvrStream.h"

namespace Korvel::Sievra {

CCompanyStream::Header CDvrStream::ReadHeader(const uint8_t* header, uint32_t, FrameLayout* layout)
{
    const uint32_t length = LoadU32LE(header + 4);
    return Declare(layout, uint64_t(kHeader) + length, kHeader, length);
}

bool CDvrStream::FillFrame(const uint8_t*, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    frame->streamType = QZ_STREAM_DVR;
    frame->frameType = kFrameVideo;
    ParseVideo(frame);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
