#include "Pu8000Stream.h"

namespace Korvel::Sievra {

CCompanyStream::Header CPu8000Stream::ReadHeader(const uint8_t* header, uint32_t, FrameLayout* layout)
{
    if (LoadU32LE(header + 4) != 1) {
        // Not a frame header: eight bytes are handed on incomplete and the search goes on behind them.
        layout->frameLength = 8;
        return Header::kRecut;
    }
    const uint32_t length = LoadU32LE(header + 16);
    return Declare(layout, uint64_t(kHeader) + length, kHeader, length);
}

bool CPu8000Stream::FillFrame(const uint8_t* whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    frame->streamType = QZ_STREAM_PU8000;
    const uint8_t kind = whole[21];
    if (kind == 5 || kind == 23 || kind == 8) {
        frame->frameType = kFrameVideo;
        ParseVideo(frame);
        FillFromKeyFrame(frame);
    } else if (kind == 0) {
        frame->frameType = kFrameAudio; // the header names neither codec nor rate
    }
    return true;
}

} // namespace Korvel::Sievra
