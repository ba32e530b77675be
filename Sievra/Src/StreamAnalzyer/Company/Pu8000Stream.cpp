#include "Pu8000Stream.h"

namespace Korvel::Sievra {

CCompanyStream::Header CPu8000Stream::ReadHeader(ByteView header, uint32_t, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(4); // the sync code
    const uint32_t marker = in.U32LE();
    in.Skip(8); // bytes 8 to 15
    const uint32_t length = in.U32LE();
    if (!in.Ok())
        return Header::kDamage;
    if (marker != 1) {
        // Not a frame header: eight bytes are handed on incomplete and the search goes on behind them.
        layout->frameLength = 8;
        return Header::kRecut;
    }
    return Declare(layout, uint64_t(kHeader) + length, kHeader, length);
}

bool CPu8000Stream::FillFrame(ByteView whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(21); // sync code, marker, bytes 8 to 15, payload length and byte 20
    const uint8_t kind = in.U8();
    if (!in.Ok())
        return false;
    frame->streamType = QZ_STREAM_PU8000;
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
