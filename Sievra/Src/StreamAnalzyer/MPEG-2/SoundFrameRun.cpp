#include "SoundFrameRun.h"

#include "Tools/CalculateTime.h"
#include "common/Adts.h"
#include "common/FrameCodes.h"
#include "common/MpegAudio.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace Korvel::Sievra {

namespace {

/// A frame header at the start of some bytes.
struct FrameHead {
    uint32_t length; ///< Header included; 0 when the header does not give it.
    uint32_t samples;
    uint32_t sampleRate;
    /// The header's fields that stay the same from frame to frame of a stream, the sync word with them.
    uint32_t shape;
};

/// The longest frame of either codec: ADTS's 13-bit length.
constexpr size_t kMaxFrameLength = kAdtsMaxFrameSize;
/// Sync word, version, layer and sampling frequency.
constexpr uint32_t kMpegAudioShape = 0xFFFE0C00;

std::optional<FrameHead> MpegAudioHeadAt(ByteView bytes)
{
    const std::optional<MpegAudioHeader> header = ReadMpegAudioHeader(bytes);
    if (!header)
        return std::nullopt;
    return FrameHead{header->FrameSize(), header->SamplesPerFrame(), header->SampleRate(),
                     LoadU32BE(bytes.data()) & kMpegAudioShape};
}

std::optional<FrameHead> AdtsHeadAt(ByteView bytes)
{
    const std::optional<AdtsHeader> header = ReadAdtsHeader(bytes);
    if (!header || !header->IsPlausible())
        return std::nullopt;
    return FrameHead{header->frameSize, kAacSamplesPerFrame, header->SampleRate(),
                     uint32_t(header->mpeg2) << 8 | header->profile << 4 | header->sampleRateIndex};
}

/// A header cut by the end of the payload: the sync word, as far as it came.
bool CutHeader(ByteView rest)
{
    return !rest.empty() && rest.size() < kAdtsHeaderSize && rest[0] == 0xFF &&
           (rest.size() < 2 || (rest[1] & 0xE0) == 0xE0);
}

/// The frames that begin in a payload from a first one on.
struct Run {
    uint32_t frames = 0;
    std::optional<FrameHead> first;
    /// Where the frame after the last begins, from the payload's start: past its end when the last runs on into
    /// the next PES; nothing when that is not known.
    std::optional<uint64_t> next;
};

template <typename HeadAt>
Run Chain(ByteView payload, size_t from, HeadAt headAt)
{
    Run run;
    uint64_t at = from;
    while (at < payload.size()) {
        const ByteView rest = payload.subspan(size_t(at));
        const std::optional<FrameHead> head = headAt(rest);
        if (!head) {
            if (CutHeader(rest))
                ++run.frames;
            return run;
        }
        if (run.frames++ == 0)
            run.first = head;
        if (head->length == 0)
            return run;
        at += head->length;
    }
    run.next = at;
    return run;
}

/// Whether `head` can be one of the stream's: of the shape of its last header when that is known, else of its
/// sample rate when that is.
bool OfTheStream(const FrameHead& head, std::optional<uint32_t> shape, uint32_t sampleRate)
{
    if (shape)
        return head.shape == *shape;
    return sampleRate == 0 || head.sampleRate == sampleRate;
}

/// The frames of `payload`: from the bytes carried over when a header lies there; else from the first header of
/// the stream's kind that the next one, or the payload's end, confirms; else, as a last resort, from a header at
/// its start. The first frame that begins in a PES lies within one frame's length of its start.
template <typename HeadAt>
Run Frames(ByteView payload, uint64_t carry, std::optional<uint32_t> shape, uint32_t sampleRate, HeadAt headAt)
{
    if (carry > 0 && headAt(payload.subspan(size_t(carry))))
        return Chain(payload, size_t(carry), headAt);
    const size_t window = std::min(payload.size(), kMaxFrameLength);
    for (size_t at = 0; at < window; ++at) {
        const void* found = std::memchr(payload.data() + at, 0xFF, window - at);
        if (!found)
            break;
        at = size_t(static_cast<const uint8_t*>(found) - payload.data());
        const std::optional<FrameHead> head = headAt(payload.subspan(at));
        if (!head || head->length == 0 || !OfTheStream(*head, shape, sampleRate))
            continue;
        const uint64_t after = uint64_t(at) + head->length;
        if (after >= payload.size())
            return Chain(payload, at, headAt);
        if (const std::optional<FrameHead> next = headAt(payload.subspan(size_t(after)));
            next && next->shape == head->shape)
            return Chain(payload, at, headAt);
    }
    return headAt(payload) ? Chain(payload, 0, headAt) : Run();
}

} // namespace

double CSoundFrameRun::Take(const FrameInfo& frame)
{
    const bool mpegAudio = frame.encodeType == kEncodeMpegAudio;
    if (!mpegAudio && frame.encodeType != kEncodeAac)
        return CCalculateTime::GetAudioFrameDuration(&frame);
    const ByteView payload = frame.body ? ByteView(frame.body, frame.bodyLength) : ByteView();
    const uint64_t carry = m_carry;
    m_carry = 0;
    if (carry >= payload.size()) {
        // The whole PES lies inside a frame begun before it.
        m_carry = carry - payload.size();
        return 0;
    }
    const Run run = mpegAudio ? Frames(payload, carry, m_shape, frame.samplesPerSec, MpegAudioHeadAt)
                              : Frames(payload, carry, m_shape, frame.samplesPerSec, AdtsHeadAt);
    if (run.next)
        m_carry = *run.next - payload.size();
    if (run.first)
        m_shape = run.first->shape;
    if (frame.samplesPerSec == 0 || !run.first)
        return 0;
    return double(uint64_t(run.frames) * run.first->samples * 1000) / frame.samplesPerSec;
}

} // namespace Korvel::Sievra
