// The integer arithmetic that the MPEG audio decoders share. All of it is defined for every input: products are
// taken in 64 bits and results that may not fit are saturated, so hostile streams only saturate.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

namespace Korvel::AudioCodec::Mpeg {

/// The upper 32 bits of the signed 64-bit product: a times b for b in Q32, or half of it for b in Q31.
constexpr int32_t MulHigh(int32_t a, int32_t b)
{
    return int32_t((int64_t(a) * b) >> 32);
}

constexpr int32_t Saturate32(int64_t x)
{
    return int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

constexpr int16_t Saturate16(int64_t x)
{
    return int16_t(std::clamp<int64_t>(x, INT16_MIN, INT16_MAX));
}

constexpr int LeadingZeros(uint32_t x)
{
    return std::countl_zero(x);
}

/// (u / 2^31)^(4/3) in Q29 for u in [2^30, 2^31): a polynomial in each half of the octave, the core of the
/// requantisation of both codecs.
constexpr int32_t PowerFourThirds(int32_t u)
{
    constexpr int32_t kLowerHalf[5] = {698400169, -1339144152, 1498917403, 594299277, -11003815};
    constexpr int32_t kUpperHalf[5] = {277160291, -751569244, 1189691531, 667078384, -17467468};
    constexpr int32_t kLowerHalfEnd = 1518500250; // 2^31 / sqrt(2)
    const int32_t* c = u < kLowerHalfEnd ? kLowerHalf : kUpperHalf;
    int32_t p = c[0];
    for (int i = 1; i < 5; ++i)
        p = c[i] + MulHigh(u, p);
    return p;
}

} // namespace Korvel::AudioCodec::Mpeg
