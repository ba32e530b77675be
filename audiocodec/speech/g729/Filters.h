#pragma once

#include "Arithmetic.h"

namespace Korvel::AudioCodec::G729 {

constexpr int kOrder = 10;
constexpr int kSubframe = 40;
constexpr int kFrame = 80;

/// The coefficients of A(z) in Q12.
using Lpc = std::array<Word16, kOrder + 1>;
using Subframe = std::array<Word16, kSubframe>;
/// The last outputs of a synthesis filter, oldest first.
using FilterMemory = std::array<Word16, kOrder>;

/// A(z / gamma).
inline Lpc Weighted(Lpc a, Word16 gamma)
{
    Word16 power = gamma;
    for (int i = 1; i <= kOrder; ++i, power = mult_r(power, gamma))
        a[i] = mult_r(a[i], power);
    return a;
}

/// One subframe through A(z). Ten past samples precede `in`.
inline void Residual(const Lpc& a, const Word16* in, Word16* out)
{
    for (int i = 0; i < kSubframe; ++i) {
        Word32 sum = 0;
        for (int j = 0; j <= kOrder; ++j)
            sum = L_mac(sum, a[j], in[i - j]);
        out[i] = round(L_shl(sum, 3));
    }
}

/// 10 to 40 samples through 1 / A(z), in place if need be. Returns whether anything saturated.
inline bool Synthesize(const Lpc& a, const Word16* in, Word16* out, FilterMemory& memory, int count = kSubframe)
{
    OverflowFlag flag;
    Word16 past[kOrder + kSubframe];
    std::ranges::copy(memory, past);
    for (int i = 0; i < count; ++i) {
        Word32 sum = flag.L_mult(in[i], a[0]);
        for (int j = 1; j <= kOrder; ++j)
            sum = flag.L_msu(sum, a[j], past[kOrder + i - j]);
        out[i] = past[kOrder + i] = flag.round(flag.L_shl(sum, 3));
    }
    std::copy_n(past + count, kOrder, memory.begin());
    return flag.IsSet();
}

/// The second-order high-pass at either end of the codec.
class HighPass {
public:
    /// The output in Q16, for coefficients b0, b1, b2, a1, a2 that have `q` fraction bits.
    Word32 Next(Word16 x, const Word16 (&c)[5], int q)
    {
        Word32 sum = L_add(Mpy_32_16(m_y1, c[3]), Mpy_32_16(m_y2, c[4]));
        sum = L_shl(L_mac(L_mac(L_mac(sum, x, c[0]), m_x1, c[1]), m_x2, c[2]), 15 - q);
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = L_Extract(sum);
        return sum;
    }

private:
    Halves m_y1, m_y2;
    Word16 m_x1 = 0, m_x2 = 0;
};

} // namespace Korvel::AudioCodec::G729
