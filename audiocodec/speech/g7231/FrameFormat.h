// The bit layout of a G.723.1 frame. Bits go least significant first, and each field starts with its lowest bit.
#pragma once

#include "Arithmetic.h"

#include <cstddef>
#include <cstdint>

namespace Korvel::AudioCodec::G7231 {

/// The two low bits of a frame's first byte.
enum class Header : uint8_t { High = 0, Low = 1, Sid = 2, Untransmitted = 3 };

enum class FrameType : int16_t { Untransmitted = 0, Active = 1, Sid = 2 };

constexpr size_t kHighRateBytes = 24;
constexpr size_t kLowRateBytes = 20;
constexpr size_t kSidBytes = 4;
constexpr size_t kMaxFrameBytes = kHighRateBytes;

struct SubframeParams {
    /// 0..3; the subframe's lag is its half frame's lag - 1 + offset.
    Word16 lagOffset = 0;
    Word16 adaptiveGain = 0;
    /// 0..23; in a SID frame the first subframe's holds the 6-bit noise gain.
    Word16 fixedGain = 0;
    Word16 grid = 0;
    Word16 train = 0;
    Word16 signs = 0;
    Word32 positions = 0;
};

struct G723_FrameParams {
    FrameType type = FrameType::Untransmitted;
    Rate rate = Rate::High;
    /// A forbidden code was met; the fields after it are 0.
    bool invalid = false;
    /// Bits 16-23 index the first band (LSPs 1-3), 8-15 the second and 0-7 the third.
    Word32 lspIndex = 0;
    /// The lags of the two half frames.
    Word16 lags[2] = {};
    SubframeParams subframes[kSubframes];

    Word16 LagOf(int subframe) const { return Word16(lags[subframe / 2] - 1 + subframes[subframe].lagOffset); }
};

/// The pulses of the 6.3 kbit/s subframes.
inline constexpr int kPulses[kSubframes] = {6, 5, 6, 5};
/// The bits of the positions code below its part that is combined across subframes.
inline constexpr int kPositionLowBits[kSubframes] = {16, 14, 16, 14};

/// Frames of a rate are active frames of that rate; `frameType` picks SID or untransmitted ones instead. Writes
/// the frame's bytes only, and returns their count.
size_t G723_PackFrame(const G723_FrameParams& frame, uint8_t* out);

/// Reads a frame from `kMaxFrameBytes` bytes; bytes after a shorter frame are not looked at.
G723_FrameParams G723_UnpackFrame(const uint8_t* frame);

constexpr Header G723_FrameProbe(uint8_t firstByte)
{
    return Header(firstByte & 3);
}

} // namespace Korvel::AudioCodec::G7231
