// What the adapters share: the frame bookkeeping of AudioOutBuf, the cutting of PCM into codec frames, the copy of a
// sub-library's decoded record and the output sizes.
#pragma once

#include "audiocodec/AudioCodec.h"
#include "audiocodec/Sublib.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Korvel::AudioCodec {

/// Describes 16-bit mono PCM at `frequency`, the only PCM the speech codecs take and give.
template <typename Buffer>
void SetMonoPcm(Buffer& buffer, int32_t frequency)
{
    buffer.frequency = frequency;
    buffer.channels = 1;
    buffer.offset = 2;
    buffer.depth = 16;
}

inline void ClearFrames(AudioOutBuf& out)
{
    out.samplenum = 0;
    out.framenum = 0;
    std::memset(out.framelen, 0, sizeof(out.framelen));
}

/// Records `frames` frames of `bytes` each. `framenum` counts them all, but the list holds at most its length.
inline void SetFrames(AudioOutBuf& out, int32_t frames, uint32_t bytes)
{
    out.framenum = frames;
    std::fill_n(out.framelen, std::clamp(frames, 0, kMaxFramesPerCall), bytes);
}

/// Stores the output room that an adapter computed in 64 bits; false when it does not fit, and the configuration is
/// then refused.
inline bool StoreSize(AUDIO_CODEC_Config& config, uint64_t size)
{
    if (size > std::numeric_limits<uint32_t>::max())
        return false;
    config.outlen = uint32_t(size);
    return true;
}

/// True when `length` input bytes could complete more frames of `frameBytes` than one call's frame list holds. A
/// coder may hold up to a frame less one byte from the call before, so that much is counted in.
inline bool TooManyFrames(int32_t length, int32_t frameBytes)
{
    return (int64_t(length) + frameBytes - 1) / frameBytes > kMaxFramesPerCall;
}

/// Walks the PCM of `in` in frames of `frameBytes`, then its partial rest, and hands each to
/// `encodeFrame(AudioInBuf& frame, uint8_t* to, int32_t& produced)`, which returns a sub-library result. Each frame
/// with output takes the next `framelen` entry, so the entries follow the output without holes and sum to `datalen`.
/// An input that could fill more frames than the list holds is refused before anything is consumed. The first
/// negative result ends the call and is returned, with `in` describing the frame that failed.
template <typename EncodeFrame>
int32_t CutFrames(AudioInBuf& in, AudioOutBuf& out, int32_t frameBytes, EncodeFrame&& encodeFrame)
{
    ClearFrames(out);
    if (frameBytes < 1 || in.datalen < 0)
        return kSublibBadLength;
    const uint8_t* const data = in.data;
    const int32_t length = in.datalen;
    if (TooManyFrames(length, frameBytes))
        return kSublibBadLength;
    int64_t total = 0;
    for (int32_t done = 0; done < length;) {
        const int32_t step = std::min(frameBytes, length - done);
        in.data = data + done;
        in.datalen = step;
        int32_t produced = 0;
        const int32_t result = encodeFrame(in, out.data + total, produced);
        if (result < 0)
            return result;
        if (produced > 0 && out.framenum < kMaxFramesPerCall) {
            out.framelen[out.framenum++] = uint32_t(produced);
            out.samplenum += frameBytes / 2;
            total += produced;
        }
        done += step;
    }
    out.datalen = int32_t(total);
    out.frequency = in.frequency;
    out.depth = in.depth;
    out.offset = in.offset;
    out.channels = in.channels;
    in.data = data;
    in.datalen = length;
    return kSublibOk;
}

/// After a sub-library decoded into the adapter's `record`: copies its format into `out`, or clears it when nothing
/// was decoded. Frames are counted in units of `frameSamples` samples per channel.
inline void CopyDecoded(const AudioOutBuf& record, AudioOutBuf& out, int32_t frameSamples)
{
    out.leftlen = 0;
    if (record.datalen < 1) {
        out.frequency = out.datalen = out.depth = out.offset = out.channels = 0;
        out.samplenum = out.framenum = 0;
        return;
    }
    out.frequency = record.frequency;
    out.datalen = record.datalen;
    out.depth = record.depth;
    out.offset = record.offset;
    out.channels = record.channels;
    out.samplenum = record.datalen / 2;
    const int64_t frameBytes = int64_t(record.channels) * frameSamples * 2;
    out.framenum = frameBytes > 0 ? int32_t(record.datalen / frameBytes) : 0;
}

} // namespace Korvel::AudioCodec
