// The integer arithmetic of the MPEG audio codecs. All of it is defined for every input: products are taken in 64
// bits and shifts of negative values go through helpers, so hostile streams only saturate.
#pragma once

#include "mpeg/FixedMath.h"

#include <algorithm>
#include <cstdint>

namespace Korvel::AudioCodec::Mp3 {

using Mpeg::LeadingZeros;
using Mpeg::MulHigh;
using Mpeg::Saturate16;
using Mpeg::Saturate32;

constexpr int32_t Clip(int64_t x, int32_t limit)
{
    return int32_t(std::clamp<int64_t>(x, -int64_t(limit), limit));
}

/// x times 2^-shift for shift >= 0, and saturated x times 2^-shift for shift < 0.
constexpr int32_t ShiftSaturated(int32_t x, int shift)
{
    if (shift >= 0)
        return shift > 31 ? (x < 0 ? -1 : 0) : x >> shift;
    return Saturate32(int64_t(x) * (int64_t{1} << std::min(-shift, 32)));
}

/// Rounds to the nearest integer, for building tables.
constexpr int64_t RoundToInteger(double x)
{
    return int64_t(x < 0 ? x - 0.5 : x + 0.5);
}

} // namespace Korvel::AudioCodec::Mp3
