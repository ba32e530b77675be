#include "AudioFrames.h"

#include "common/Adts.h"
#include "common/FrameCodes.h"
#include "common/MpegAudio.h"
#include "common/Scan.h"

#include <algorithm>

namespace Korvel::Wrapton {
namespace {

/// A frame that a header announces.
struct FrameHeader {
    size_t frameSize = 0;
    uint32_t headerSize = 0; ///< Bytes to strip in front of the coded data; 0 when the header stays in the frame.
    uint32_t samplesPerFrame = 0;
};

/// What the splitter knows of one framing.
struct Framing {
    SyncCode sync;
    size_t headerSize; ///< Bytes that a header needs to be read.
    /// The frame of a header that may begin one; nothing for a header that cannot.
    std::optional<FrameHeader> (*read)(ByteView bytes);
    /// Whether a header stands at the start of `bytes`, the end of the frame before it.
    bool (*follows)(ByteView bytes);
};

std::optional<FrameHeader> ReadAdtsFrame(ByteView bytes)
{
    const std::optional<AdtsHeader> header = ReadAdtsHeader(bytes);
    if (!header || !header->IsPlausible() || header->frameSize <= header->HeaderSize())
        return std::nullopt;
    return FrameHeader{header->frameSize, uint32_t(header->HeaderSize()), kAacSamplesPerFrame * header->rawBlocks};
}

bool AdtsFollows(ByteView bytes)
{
    const std::optional<AdtsHeader> header = ReadAdtsHeader(bytes);
    return header && header->IsPlausible();
}

std::optional<FrameHeader> ReadMpegAudioFrame(ByteView bytes)
{
    const std::optional<MpegAudioHeader> header = ReadMpegAudioHeader(bytes);
    if (!header || header->FrameSize() <= kMpegAudioHeaderSize)
        return std::nullopt;
    return FrameHeader{header->FrameSize(), 0, header->SamplesPerFrame()};
}

bool MpegAudioFollows(ByteView bytes)
{
    return ReadMpegAudioHeader(bytes).has_value();
}

// ADTS: 12 sync bits and layer 0. MPEG audio: 11 sync bits.
constexpr Framing kAdts = {{0xFFF00000, 0xFFF60000}, kAdtsHeaderSize, ReadAdtsFrame, AdtsFollows};
constexpr Framing kMpegAudio = {{0xFFE00000, 0xFFE00000}, kMpegAudioHeaderSize, ReadMpegAudioFrame, MpegAudioFollows};

/// Whether a header is borne out: another header stands at its frame's end, where the bytes reach that far. Coded
/// data holds sync words, and an input that does not keep to frames may begin on one.
bool BorneOut(ByteView bytes, size_t next, const Framing& framing)
{
    return next + framing.headerSize > bytes.size() || framing.follows(bytes.subspan(next));
}

AudioFrameSplit Taken(ByteView bytes, size_t at, const FrameHeader& header)
{
    return {.frame = bytes.subspan(at, header.frameSize),
            .consumed = at + header.frameSize,
            .headerSize = header.headerSize,
            .samplesPerFrame = header.samplesPerFrame};
}

AudioFrameSplit SplitFrames(ByteView bytes, const Framing& framing)
{
    size_t cutAt = bytes.size();
    // A whole frame at the very start whose end no header bears out: the last frame of a stream that junk follows.
    // It is kept only when no frame that is borne out follows it.
    std::optional<FrameHeader> last;
    for (size_t i = FindSyncCode(bytes, framing.sync); i != kNotFound && i + framing.headerSize <= bytes.size();
         i = FindSyncCode(bytes, framing.sync, i + 1)) {
        const std::optional<FrameHeader> header = framing.read(bytes.subspan(i));
        if (!header)
            continue;
        const bool whole = header->frameSize <= bytes.size() - i;
        if (!BorneOut(bytes, i + header->frameSize, framing)) {
            if (i == 0 && whole)
                last = header;
            continue;
        }
        if (!whole) {
            if (i == 0)
                return {.consumed = bytes.size(), .cut = true};
            cutAt = std::min(cutAt, i);
            continue;
        }
        return Taken(bytes, i, *header);
    }
    if (last)
        return Taken(bytes, 0, *last);
    return {.consumed = cutAt};
}

} // namespace

AudioFrameSplit SplitAudioFrame(ByteView bytes, uint32_t encodeType)
{
    if (bytes.empty())
        return {};
    switch (encodeType) {
    case kEncodeAac: return SplitFrames(bytes, kAdts);
    case kEncodeMpegAudio: return SplitFrames(bytes, kMpegAudio);
    default: return {.frame = bytes, .consumed = bytes.size()};
    }
}

} // namespace Korvel::Wrapton
