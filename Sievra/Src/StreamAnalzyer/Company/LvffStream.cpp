#include "LvffStream.h"

namespace Korvel::Sievra {

CCompanyStream::Header CLvffStream::ReadHeader(const uint8_t* header, uint32_t, FrameLayout* layout)
{
    // The size counts from the timestamp on.
    const uint32_t size = LoadU32LE(header + 4);
    return Declare(layout, uint64_t(size) + 8, kHeader, size > 8 ? size - 8 : 0);
}

bool CLvffStream::FillFrame(const uint8_t* whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    frame->streamType = QZ_STREAM_LVFF;
    frame->frameType = kFrameVideo;
    frame->timestamp = LoadU32LE(whole + 8);
    ParseVideo(frame);
    frame->frameRate = LoadU16LE(whole + 14);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
