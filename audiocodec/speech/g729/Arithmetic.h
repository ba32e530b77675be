// What G.729 adds to the basic operators: its division, double precision, three functions and the overflow flag.
#pragma once

#include "../FixedPoint.h"

#include <array>
#include <cmath>

namespace Korvel::AudioCodec::G729 {

using namespace Fixed;

inline Word16 div_s(Word16 num, Word16 den)
{
    return Fixed::div_s(num, den, [](int a, int b) { std::printf("Division Error var1=%d  var2=%d\n", a, b); });
}

/// A 32-bit number as its high half and the next 15 bits.
struct Halves {
    Word16 hi = 0;
    Word16 lo = 0;
};

// clang-format off
constexpr Halves L_Extract(Word32 x) { return {extract_h(x), Word16(x >> 1 & 0x7FFF)}; }
constexpr Word32 L_Comp(Halves x) { return L_mac(L_deposit_h(x.hi), x.lo, 1); }
constexpr Word32 Mpy_32_16(Halves a, Word16 b) { return L_mac(L_mult(a.hi, b), mult(a.lo, b), 1); }
constexpr Word32 Mpy_32(Halves a, Halves b) { return L_mac(L_mac(L_mult(a.hi, b.hi), mult(a.hi, b.lo), 1), mult(a.lo, b.hi), 1); }
constexpr Word16 Random(Word16& seed) { return seed = extract_l(seed * 31821 + 13849); }
// clang-format on

/// The Q31 quotient for 0 <= num < den, with den normalised: one Newton step on the reciprocal of its high half.
inline Word32 Div_32(Word32 num, Halves den)
{
    const Word16 guess = div_s(0x3FFF, den.hi);
    const Word32 reciprocal = Mpy_32_16(L_Extract(L_sub(kMax32, Mpy_32_16(den, guess))), guess);
    return L_shl(Mpy_32(L_Extract(num), L_Extract(reciprocal)), 2);
}

template <size_t N, typename Formula>
std::array<Word16, N> Tabulate(Formula formula)
{
    std::array<Word16, N> table;
    for (size_t i = 0; i < N; ++i)
        table[i] = saturate(Word32(std::lround(formula(double(i)))));
    return table;
}

/// Reads between two entries; `position` is the index in Q15.
template <size_t N>
Word32 Interpolate(const std::array<Word16, N>& table, Word32 position)
{
    const size_t i = size_t(position >> 15);
    return L_msu(L_deposit_h(table[i]), sub(table[i], table[i + 1]), Word16(position & 0x7FFF));
}

/// 2^30 divided by the square root.
inline Word32 Inv_sqrt(Word32 x)
{
    static const auto kTable = Tabulate<49>([](double i) { return 32768 / std::sqrt(1 + i / 16); });
    if (x <= 0)
        return 0x3FFFFFFF;
    const int exponent = 30 - norm_l(x);
    x = x << norm_l(x) >> (exponent % 2 == 0 ? 1 : 0);
    return Interpolate(kTable, (x >> 10) - (16 << 15)) >> (exponent / 2 + 1);
}

struct Logarithm {
    Word16 exponent = 0;
    /// Q15, not negative.
    Word16 fraction = 0;
};

inline Logarithm Log2(Word32 x)
{
    static const auto kTable = Tabulate<33>([](double i) { return 32767 * std::log2(1 + i / 32); });
    if (x <= 0)
        return {};
    return {Word16(30 - norm_l(x)), extract_h(Interpolate(kTable, (x << norm_l(x) >> 10) - (32 << 15)))};
}

inline Word32 Pow2(Logarithm x)
{
    static const auto kTable = Tabulate<33>([](double i) { return 16384 * std::exp2(i / 32); });
    return L_shr_r(Interpolate(kTable, x.fraction << 5), 30 - x.exponent);
}

/// The operators for the few stages that must know whether they saturated. Saturation sets the flag; a 16-bit
/// result that fits clears it, a 32-bit one does not. Each such stage starts from a clear flag, so it makes its own.
class OverflowFlag {
public:
    bool IsSet() const { return m_set; }

    Word16 add(Word16 a, Word16 b) { return Fit16(a + b); }
    Word16 sub(Word16 a, Word16 b) { return Fit16(a - b); }
    Word32 L_add(Word32 a, Word32 b) { return Fit32(int64_t(a) + b); }
    Word32 L_sub(Word32 a, Word32 b) { return Fit32(int64_t(a) - b); }
    Word32 L_mult(Word16 a, Word16 b) { return Fit32(2 * int64_t(a) * b); }
    Word32 L_mac(Word32 sum, Word16 a, Word16 b) { return L_add(sum, L_mult(a, b)); }
    Word32 L_msu(Word32 sum, Word16 a, Word16 b) { return L_sub(sum, L_mult(a, b)); }
    /// `count` is 0 to 32.
    Word32 L_shl(Word32 x, int count) { return Fit32(int64_t(x) << count); }
    Word16 round(Word32 x) { return extract_h(L_add(x, 0x8000)); }

private:
    Word16 Fit16(Word32 x)
    {
        m_set = x != Word16(x);
        return saturate(x);
    }

    Word32 Fit32(int64_t x)
    {
        m_set |= x != Word32(x);
        return L_saturate(x);
    }

    bool m_set = false;
};

} // namespace Korvel::AudioCodec::G729
