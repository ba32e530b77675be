// Inverse quantization: sign(q) × |q|^(4/3) × 2^(s / 4), in the spectrum's format of 5 fractional bits.
#pragma once

#include "Arithmetic.h"
#include "ConstMath.h"

#include <array>

namespace Korvel::AudioCodec::Aac {

/// 2^(f / 4) in Q30, f = 0..3.
inline constexpr std::array<int32_t, 4> kQuarterPowers = [] {
    std::array<int32_t, 4> table{};
    for (int f = 0; f < 4; ++f)
        table[f] = ConstMath::RoundToInt(ConstMath::Pow2Quarters(f) * (1 << 30));
    return table;
}();

/// m^(4/3) × 2^(f / 4) in Q22, for m below 64.
constexpr unsigned kSmallPowerBits = 22;
inline constexpr auto kSmallPowers = [] {
    std::array<std::array<int32_t, 64>, 4> table{};
    for (int f = 0; f < 4; ++f)
        for (int m = 0; m < 64; ++m)
            table[f][m] =
                ConstMath::RoundToInt(m * ConstMath::Cbrt(m) * ConstMath::Pow2Quarters(f) * (1 << kSmallPowerBits));
    return table;
}();

using Mpeg::PowerFourThirds;

class Requantizer {
public:
    /// For a scalefactor less its offset of 100. The result is scaled by 32 (5 fractional bits).
    explicit Requantizer(int s) : m_fraction(unsigned(s) & 3), m_exponent((s >> 2) + 5) {}

    int32_t operator()(int32_t q) const
    {
        if (q == 0)
            return 0;
        const uint32_t m = Magnitude(q);
        const int32_t magnitude =
            m < 64 ? Scale(kSmallPowers[m_fraction][m], m_exponent - int(kSmallPowerBits)) : Large(m);
        return q < 0 ? -magnitude : magnitude;
    }

private:
    int32_t Large(uint32_t m) const
    {
        // m = u / 2^(17 + k) with u in [2^30, 2^31), so m^(4/3) = (u / 2^31)^(4/3) × 2^(4 (14 - k) / 3).
        const int k = LeadingZeros(m) - 1 - 17;
        const int32_t u = int32_t(m << (17 + k));
        const int whole = 4 * (14 - k) / 3, third = 4 * (14 - k) % 3;
        // 2^(third / 3) = 2 × 2^((third - 3) / 3): a Q31 factor below 1 and one more bit of exponent.
        constexpr int32_t kRoots[3] = {INT32_MAX, ConstMath::Q31(ConstMath::Cbrt(2) / 2),
                                       ConstMath::Q31(ConstMath::Cbrt(4) / 2)};
        const int extra = third ? 1 : 0;
        int32_t y = MulQ31(PowerFourThirds(u), kRoots[third]); // Q29
        y = int32_t((int64_t(y) * kQuarterPowers[m_fraction]) >> 30);
        // y < 2^29 × 2^(3/4) < 2^31: no overflow.
        return Scale(y, whole + extra + m_exponent - 29);
    }

    unsigned m_fraction;
    int m_exponent;
};

} // namespace Korvel::AudioCodec::Aac
