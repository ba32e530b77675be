/*
 * Cuts tagged chunks that carry no length. IsSyncCode notes which tag opened the chunk, HeaderSize
 * depends on that note, and ReadHeader ends the chunk where the next tag starts. FillFrame reads
 * the same note, so it must still belong to the chunk being built.
 */
#include "MdvrxStream.h"

#include "ESParse/H264ESParser.h"

#include <string_view>

namespace Korvel::Sievra {

bool CMdvrxStream::IsSyncCode(uint32_t code)
{
    if (code != kKeyTag && code != kPredictedTag)
        return false;
    // Reached only for the two picture tags; a sound tag leaves the note, and so the header size,
    // as it was.
    m_key = code == kKeyTag;
    return true;
}

CCompanyStream::Header CMdvrxStream::ReadHeader(ByteView, uint32_t, FrameLayout* layout)
{
    const uint32_t headerSize = HeaderSize();
    // The payload may hold the tags' bytes only after the header, so the end is searched from there.
    const uint32_t end = FindBoundary(m_buffer, m_frameStart, m_frameStart + headerSize, kBoundary);
    if (end == kNoPosition)
        return Header::kNeedMore;
    // A key chunk at 1000 with the next tag at 3168 is 2168 bytes long, 2000 of them payload.
    const uint32_t length = end - m_frameStart;
    return Declare(layout, length, headerSize, length - headerSize);
}

bool CMdvrxStream::FillFrame(ByteView whole, const FrameLayout&, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    ByteReader in(whole);
    in.Skip(4); // the tag
    const std::string_view codec = AsText(in.Take(4));
    if (!in.Ok())
        return false;
    frame->streamType = QZ_STREAM_MDVRX;
    frame->frameType = kFrameVideo;
    frame->subType = m_key ? kSubKey : kSubPredicted;
    if (codec == "H264")
        ChooseParser(std::make_unique<CH264ESParser>(), kEncodeH264);
    ParseVideo(frame);
    FillFromKeyFrame(frame);
    return true;
}

} // namespace Korvel::Sievra
