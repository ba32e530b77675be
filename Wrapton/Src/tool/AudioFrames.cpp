#include "AudioFrames.h"

#include "common/Adts.h"
#include "common/FrameCodes.h"
#include "common/MpegAudio.h"

#include <algorithm>

namespace Korvel::Wrapton {
namespace {

/// Whether a header is borne out: another header stands at its frame's end, where the bytes reach that far. Coded
/// data holds sync words, and an input that does not keep to frames may begin on one.
template <typename IsHeader>
bool BorneOut(ByteView bytes, size_t next, size_t headerSize, IsHeader isHeader)
{
    return next + headerSize > bytes.size() || isHeader(bytes.subspan(next));
}

AudioFrameSplit SplitAdts(ByteView bytes)
{
    size_t cutAt = bytes.size();
    // A whole frame at the very start whose end no header bears out: the last frame of a stream that junk follows.
    // It is kept only when no frame that is borne out follows it.
    AudioFrameSplit last;
    for (size_t i = 0; i + kAdtsHeaderSize <= bytes.size(); ++i) {
        if (bytes[i] != 0xFF || (bytes[i + 1] & 0xF6) != 0xF0)
            continue;
        const std::optional<AdtsHeader> header = ReadAdtsHeader(bytes.subspan(i));
        if (!header || !header->IsPlausible() || header->frameSize <= header->HeaderSize())
            continue;
        if (!BorneOut(bytes, i + header->frameSize, kAdtsHeaderSize, [](ByteView next) {
                const std::optional<AdtsHeader> following = ReadAdtsHeader(next);
                return following && following->IsPlausible();
            })) {
            if (i == 0 && header->frameSize <= bytes.size())
                last = {.frame = bytes.first(header->frameSize),
                        .consumed = header->frameSize,
                        .headerSize = uint32_t(header->HeaderSize()),
                        .samplesPerFrame = kAacSamplesPerFrame * header->rawBlocks};
            continue;
        }
        if (header->frameSize > bytes.size() - i) {
            if (i == 0)
                return {.consumed = bytes.size(), .cut = true};
            cutAt = std::min(cutAt, i);
            continue;
        }
        return {.frame = bytes.subspan(i, header->frameSize),
                .consumed = i + header->frameSize,
                .headerSize = uint32_t(header->HeaderSize()),
                .samplesPerFrame = kAacSamplesPerFrame * header->rawBlocks};
    }
    if (!last.frame.empty())
        return last;
    return {.consumed = cutAt};
}

AudioFrameSplit SplitMpegAudio(ByteView bytes)
{
    size_t cutAt = bytes.size();
    for (size_t i = 0; i + kMpegAudioHeaderSize <= bytes.size(); ++i) {
        if (bytes[i] != 0xFF || (bytes[i + 1] & 0xE0) != 0xE0)
            continue;
        const std::optional<MpegAudioHeader> header = ReadMpegAudioHeader(bytes.subspan(i));
        if (!header || header->FrameSize() <= kMpegAudioHeaderSize)
            continue;
        if (!BorneOut(bytes, i + header->FrameSize(), kMpegAudioHeaderSize,
                      [](ByteView next) { return ReadMpegAudioHeader(next).has_value(); }))
            continue;
        if (header->FrameSize() > bytes.size() - i) {
            if (i == 0)
                return {.consumed = bytes.size(), .cut = true};
            cutAt = std::min(cutAt, i);
            continue;
        }
        return {.frame = bytes.subspan(i, header->FrameSize()),
                .consumed = i + header->FrameSize(),
                .samplesPerFrame = header->SamplesPerFrame()};
    }
    return {.consumed = cutAt};
}

} // namespace

AudioFrameSplit SplitAudioFrame(ByteView bytes, uint32_t encodeType)
{
    if (bytes.empty())
        return {};
    switch (encodeType) {
    case kEncodeAac: return SplitAdts(bytes);
    case kEncodeMpegAudio: return SplitMpegAudio(bytes);
    default: return {.frame = bytes, .consumed = bytes.size()};
    }
}

} // namespace Korvel::Wrapton
