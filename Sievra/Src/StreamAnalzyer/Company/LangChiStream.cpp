#include "LangChiStream.h"

#include "ESParse/H264ESParser.h"

#include <cstring>

namespace Korvel::Sievra {

CCompanyStream::Header CLangChiStream::ReadHeader(const uint8_t* header, uint32_t available, FrameLayout* layout)
{
    // Whether a video header carries the extension is told by the bytes behind the header.
    const uint8_t* extension = nullptr;
    if (available >= kHeader + kExtension)
        extension = m_buffer->GetData(m_frameStart, kHeader + kExtension);
    else if (!m_flushing)
        return Header::kNeedMore;
    const bool extended = extension && std::memcmp(extension + kHeader, "LAUNCHDIGITAL", 13) == 0;
    const bool audio = LoadU32LE(header + 12) == 16;
    const uint32_t length = LoadU32LE(header + (audio ? 24 : 20));
    const uint32_t headerSize = kHeader + (extended && !audio ? kExtension : 0);
    return Declare(layout, uint64_t(headerSize) + length, headerSize, length);
}

bool CLangChiStream::FillFrame(const uint8_t* whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    frame->streamType = QZ_STREAM_LANGCHI;
    frame->timestamp = LoadU32LE(whole + 4);
    if (LoadU32LE(whole + 12) == 16) {
        frame->frameType = kFrameAudio;
        return true;
    }
    const bool extended = layout.headerLength == kHeader + kExtension;
    frame->frameType = kFrameVideo;
    if (extended && std::memcmp(whole + 48, "H264", 4) == 0)
        ChooseParser(std::make_unique<CH264ESParser>(), kEncodeH264);
    ParseVideo(frame);
    if (extended) {
        // Only the extension names the size; without it the parser's stands. The sign is kept.
        frame->width = uint32_t(int32_t(int16_t(LoadU16LE(whole + 56))));
        frame->height = uint32_t(int32_t(int16_t(LoadU16LE(whole + 58))));
    }
    FillFrameInfo(frame);
    return true;
}

} // namespace Korvel::Sievra
