// What the transport-stream, program-stream and RTP writers share: the 5-byte PES timestamp, the frame-rate rule
// and the answer to a capacity query.
#pragma once

#include "Package.h"
#include "common/Bytes.h"

#include <cstdint>
#include <span>

namespace Korvel::Wrapton {

constexpr uint64_t kClock33Mask = (uint64_t(1) << 33) - 1;

/// A PTS or DTS as PES headers carry it: the 4-bit prefix, then the low 33 bits of the 90 kHz value with markers.
inline void StorePesTimestamp(uint8_t* out, uint8_t prefix, uint64_t t)
{
    out[0] = uint8_t(prefix << 4 | (t >> 29 & 0x0E) | 1);
    out[1] = uint8_t(t >> 22);
    out[2] = uint8_t((t >> 14 & 0xFE) | 1);
    out[3] = uint8_t(t >> 7);
    out[4] = uint8_t(t << 1 | 1);
}

/// The frame rate to use after a frame that gives `given` (0 = none) when `current` was in force (0 = none
/// yet): a new rate is taken, a missing one falls back to the current rate or to 25. Logs each case.
uint32_t SettleFrameRate(uint32_t current, uint32_t given);

/// Decoding times of video whose presentation times step back at B pictures. A picture is shown after at most
/// `depth` of the pictures decoded after it, so no picture still to come is shown before the (depth + 1)-th
/// latest presentation time seen so far: that time bounds the next decoding time. The depth is learnt from the
/// stream, as far back as the window reaches. While the stream has shown no reordering the decoding time is the
/// presentation time itself. The first pictures of a reordering stream are decoded a frame apart, as its encoder
/// started them, up to `depth` frames before the first picture shown.
class DecodeClock {
public:
    /// The next picture's decoding time from its presentation time, with `frameTicks` from picture to picture:
    /// never after it while the depth is known, and rising once pictures were reordered.
    uint64_t Next(uint64_t pts, uint64_t frameTicks);
    /// Takes the depth that a key frame's parameter sets declare, so that the first pictures leave room for the
    /// reordered ones that follow. The depth never shrinks.
    void Declare(const WTFrameInfo* frame);
    uint32_t Depth() const { return m_depth; }

private:
    static constexpr uint32_t kWindow = 16;
    uint64_t m_recent[kWindow] = {};
    uint32_t m_count = 0; ///< Entries of m_recent in use, at most kWindow.
    uint32_t m_at = 0;    ///< Where the next entry goes.
    uint32_t m_depth = 0;
    uint64_t m_last = 0;
    bool m_fresh = true; ///< No decoding time given yet on this time line.
};

/// An audio frame's duration in 90 kHz ticks, held to what 32 bits count: a long frame at a very low sample rate
/// lasts longer than that.
uint32_t AudioDurationTicks(const WTFrameInfo* frame);

/// A capacity entry with a sample rate and a channel count beside the codec.
constexpr WTCapacityInfo AudioCapacity(uint32_t codec, uint32_t sampleRate, uint32_t channels)
{
    WTCapacityInfo entry{codec, {}};
    for (int i = 0; i < 4; ++i) {
        entry.reserved[i] = uint8_t(sampleRate >> 8 * i);
        entry.reserved[8 + i] = uint8_t(channels >> 8 * i);
    }
    return entry;
}

/// Encode types of the frame records.
enum EncodeType : uint32_t {
    kEncodeMpeg4 = 1,
    kEncodeH264 = 2,
    kEncodeH264Alt = 4,
    kEncodeH264Kv = 8, ///< H.264 for video, G.729 for audio.
    kEncodeMpeg2 = 9,
    kEncodeMjpeg = 10,
    kEncodeH265 = 12,
    kEncodeG711A = 14,
    kEncodePcm16 = 16,
    kEncodePcm = 7,
    kEncodeG711U = 22,
    kEncodeAac = 26,
    kEncodeMpegAudio = 31,
};

enum FrameKind : uint32_t { kFrameVideo = 1, kFrameAudio = 2 };

inline bool IsKeySubType(uint32_t subType)
{
    return subType == 0 || subType == 18 || subType == 20;
}

constexpr uint32_t kSubTypeBidirectional = 2;

/// How far a B picture's timestamp may lie before the previous picture's and still be its presentation time;
/// further back the source's clock went back.
constexpr uint32_t kLongestReorderMs = 2000;

/// Whether a video frame is a B picture shown before the picture decoded last, at its own timestamp.
inline bool ShownBefore(uint32_t subType, uint32_t timestamp, uint32_t lastTime)
{
    return subType == kSubTypeBidirectional && timestamp < lastTime && lastTime - timestamp <= kLongestReorderMs;
}

inline bool IsPredictedSubType(uint32_t subType)
{
    return subType == 1 || subType == 19 || subType == 2;
}

/// How far apart the first caller times of sound and pictures may lie and still keep their distance in the MPEG
/// stream targets.
constexpr uint32_t kFollowWindowMs = 128;

/// `t` less `ticks`, floored at 0.
inline uint64_t Subtract90k(uint64_t t, uint64_t ticks)
{
    return t > ticks ? t - ticks : 0;
}

/// Whether caller time `t` lies on a stream's time line, from its first caller time to its last, widened by the
/// follow window on each side.
inline bool OnTimeLine(uint32_t t, uint32_t first, uint32_t last)
{
    const auto window = int32_t(kFollowWindowMs);
    return int32_t(t - first) >= -window && int32_t(t - last) <= window;
}

/// The 90 kHz time of caller time `t` on the line through the last frame of a stream, floored at 0.
inline uint64_t AtCallerTime(uint64_t lastPts, uint32_t lastTime, uint32_t t)
{
    const int64_t pts = int64_t(lastPts) + 90 * int64_t(int32_t(t - lastTime));
    return pts > 0 ? uint64_t(pts) : 0;
}

} // namespace Korvel::Wrapton
