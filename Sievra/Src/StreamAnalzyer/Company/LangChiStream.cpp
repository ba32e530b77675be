#include "LangChiStream.h"

#include "ESParse/H264ESParser.h"

#include <string_view>

namespace Korvel::Sievra {

CCompanyStream::Header CLangChiStream::ReadHeader(ByteView header, uint32_t available, FrameLayout* layout)
{
    ByteReader in(header);
    in.Skip(12); // the sync code, the timestamp and bytes 8 to 11
    const uint32_t kind = in.U32LE();
    in.Skip(4); // bytes 16 to 19
    const uint32_t videoLength = in.U32LE();
    const uint32_t audioLength = in.U32LE();
    if (!in.Ok())
        return Header::kDamage;
    // Whether a video header carries the extension is told by the bytes behind the header.
    const uint8_t* extension = nullptr;
    if (available >= kHeader + kExtension)
        extension = m_buffer->GetData(m_frameStart, kHeader + kExtension);
    else if (!m_flushing)
        return Header::kNeedMore;
    const bool extended = extension && IsExtension(ByteView(extension, kHeader + kExtension));
    const bool audio = kind == kAudioKind;
    const uint32_t length = audio ? audioLength : videoLength;
    const uint32_t headerSize = kHeader + (extended && !audio ? kExtension : 0);
    return Declare(layout, uint64_t(headerSize) + length, headerSize, length);
}

bool CLangChiStream::IsExtension(ByteView header)
{
    ByteReader in(header);
    in.Skip(kHeader);
    return AsText(in.Take(13)) == "LAUNCHDIGITAL";
}

bool CLangChiStream::FillFrame(ByteView whole, const FrameLayout& layout, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(4); // the sync code
    const uint32_t timestamp = in.U32LE();
    in.Skip(4); // bytes 8 to 11
    const uint32_t kind = in.U32LE();
    if (!in.Ok())
        return false;
    frame->streamType = QZ_STREAM_LANGCHI;
    frame->timestamp = timestamp;
    if (kind == kAudioKind) {
        frame->frameType = kFrameAudio;
        return true;
    }
    const bool extended = layout.headerLength == kHeader + kExtension;
    std::string_view codec;
    int16_t width = 0, height = 0;
    if (extended) {
        in.Seek(48); // the extension's codec name
        codec = AsText(in.Take(4));
        in.Skip(4); // bytes 52 to 55
        width = int16_t(in.U16LE());
        height = int16_t(in.U16LE());
        if (!in.Ok())
            return false;
    }
    frame->frameType = kFrameVideo;
    if (codec == "H264")
        ChooseParser(std::make_unique<CH264ESParser>(), kEncodeH264);
    ParseVideo(frame);
    if (extended) {
        // Only the extension names the size; without it the parser's stands. The sign is kept.
        frame->width = uint32_t(int32_t(width));
        frame->height = uint32_t(int32_t(height));
    }
    FillFrameInfo(frame);
    return true;
}

} // namespace Korvel::Sievra
