// The integer operations in which the decoder is written. The stream is hostile input, so nothing here overflows a
// signed type: wide products are 64-bit, and results that may not fit are saturated.
#pragma once

#include "mpeg/FixedMath.h"

#include <algorithm>
#include <cstdint>

namespace Korvel::AudioCodec::Aac {

using Mpeg::LeadingZeros;
using Mpeg::MulHigh;
using Mpeg::Saturate32;

/// `a` times a Q31 factor; never overflows, since a Q31 factor is below 1.
constexpr int32_t MulQ31(int32_t a, int32_t b)
{
    return int32_t((int64_t(a) * b) >> 31);
}

constexpr int16_t Clip16(int32_t x)
{
    return int16_t(std::clamp<int32_t>(x, INT16_MIN, INT16_MAX));
}

constexpr uint32_t Magnitude(int32_t x)
{
    return x < 0 ? 0u - uint32_t(x) : uint32_t(x);
}

/// x × 2^shift, saturated to 32 bits; a right shift truncates toward minus infinity.
constexpr int32_t Scale(int64_t x, int shift)
{
    if (shift >= 0) {
        if (x == 0)
            return 0;
        if (shift > 31)
            return x < 0 ? INT32_MIN : INT32_MAX;
        return Saturate32(Saturate32(x) * (int64_t{1} << shift));
    }
    return Saturate32(x >> std::min(-shift, 63));
}

} // namespace Korvel::AudioCodec::Aac
