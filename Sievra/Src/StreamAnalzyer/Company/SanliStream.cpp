#include "SanliStream.h"

namespace Korvel::Sievra {

CCompanyStream::Header CSanliStream::ReadHeader(const uint8_t* header, uint32_t, FrameLayout* layout)
{
    const uint32_t length = LoadU32LE(header + 4);
    return Declare(layout, uint64_t(kHeader) + length, kHeader, length);
}

bool CSanliStream::FillFrame(const uint8_t* whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    frame->streamType = QZ_STREAM_SANLI;
    if (whole[15] != 1) {
        MarkRecut(frame);
        return true;
    }
    frame->frameType = kFrameVideo;
    ParseVideo(frame);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
