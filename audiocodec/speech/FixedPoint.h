// The saturating 16-bit and 32-bit "basic operators" in which the ITU-T speech codecs are defined. They keep the
// Recommendations' names, so a codec says `using namespace Fixed;` inside its own namespace. None has any state.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>

namespace Korvel::AudioCodec::Fixed {

using Word16 = int16_t;
using Word32 = int32_t;

constexpr Word16 kMax16 = INT16_MAX;
constexpr Word16 kMin16 = INT16_MIN;
constexpr Word32 kMax32 = INT32_MAX;
constexpr Word32 kMin32 = INT32_MIN;

// clang-format off
constexpr Word16 saturate(Word32 x) { return Word16(std::clamp<Word32>(x, kMin16, kMax16)); }
constexpr Word32 L_saturate(int64_t x) { return x == Word32(x) ? Word32(x) : x < 0 ? kMin32 : kMax32; }

constexpr Word16 extract_h(Word32 x) { return Word16(x >> 16); }
constexpr Word16 extract_l(Word32 x) { return Word16(x); }
constexpr Word32 L_deposit_h(Word16 x) { return Word32(x) << 16; }
constexpr Word32 L_deposit_l(Word16 x) { return x; }

constexpr Word16 add(Word16 a, Word16 b) { return saturate(a + b); }
constexpr Word16 sub(Word16 a, Word16 b) { return saturate(a - b); }
constexpr Word16 negate(Word16 x) { return saturate(-x); }
constexpr Word16 abs_s(Word16 x) { return x < 0 ? negate(x) : x; }
/// The Q15 product, truncated and rounded.
constexpr Word16 mult(Word16 a, Word16 b) { return saturate(a * b >> 15); }
constexpr Word16 mult_r(Word16 a, Word16 b) { return saturate((a * b + 0x4000) >> 15); }

constexpr Word32 L_add(Word32 a, Word32 b) { return L_saturate(int64_t(a) + b); }
constexpr Word32 L_sub(Word32 a, Word32 b) { return L_saturate(int64_t(a) - b); }
constexpr Word32 L_negate(Word32 x) { return L_sub(0, x); }
constexpr Word32 L_abs(Word32 x) { return x < 0 ? L_negate(x) : x; }
/// Twice the product.
constexpr Word32 L_mult(Word16 a, Word16 b) { return a * b == 0x40000000 ? kMax32 : 2 * (a * b); }
constexpr Word32 L_mac(Word32 sum, Word16 a, Word16 b) { return L_add(sum, L_mult(a, b)); }
constexpr Word32 L_msu(Word32 sum, Word16 a, Word16 b) { return L_sub(sum, L_mult(a, b)); }
/// The plain product.
constexpr Word32 L_mult0(Word16 a, Word16 b) { return a * b; }
constexpr Word32 L_mac0(Word32 sum, Word16 a, Word16 b) { return L_add(sum, a * b); }
/// A 32-bit value times a Q15 factor.
constexpr Word32 L_mls(Word32 a, Word16 b) { return L_mac((a & 0xFFFF) * b >> 15, b, extract_h(a)); }

/// The high half, rounded to nearest.
constexpr Word16 round(Word32 x) { return extract_h(L_add(x, 0x8000)); }

// A negative count shifts the other way.
constexpr Word16 shl(Word16 x, int n) { return n < 0 ? Word16(x >> std::min(-n, 15)) : saturate(x << std::min(n, 16)); }
constexpr Word16 shr(Word16 x, int n) { return shl(x, -n); }
constexpr Word32 L_shl(Word32 x, int n) { return n < 0 ? x >> std::min(-n, 31) : L_saturate(int64_t(x) << std::min(n, 32)); }
constexpr Word32 L_shr(Word32 x, int n) { return L_shl(x, -n); }
/// Right shifts that add the last bit shifted out.
constexpr Word16 shr_r(Word16 x, int n) { return n > 15 ? 0 : Word16(shr(x, n) + (n > 0 ? x >> (n - 1) & 1 : 0)); }
constexpr Word32 L_shr_r(Word32 x, int n) { return n > 31 ? 0 : L_shr(x, n) + (n > 0 ? x >> (n - 1) & 1 : 0); }
/// A right shift that fills with zeros.
constexpr Word16 lshr(Word16 x, int n) { return Word16(n < 0 ? uint32_t(x) << std::min(-n, 16) : uint16_t(x) >> std::min(n, 16)); }

/// The left shift that normalises the value; 0 for 0.
constexpr Word16 norm_l(Word32 x) { return x == 0 ? 0 : Word16(std::countl_zero(uint32_t(x < 0 ? ~x : x)) - 1); }
constexpr Word16 norm_s(Word16 x) { return x == 0 ? 0 : Word16(norm_l(x) - 16); }
// clang-format on

/// The Q15 quotient for 0 <= num <= den. Other operands give 32767 and a line on standard output; each codec has its
/// own words for those out of range, so `reportBadOperands(num, den)` prints that one.
template <typename Report>
constexpr Word16 div_s(Word16 num, Word16 den, Report reportBadOperands)
{
    if (num > den || num < 0)
        reportBadOperands(num, den);
    else if (den == 0)
        std::fputs("Division by 0, Fatal error \n", stdout);
    else
        return saturate((num << 15) / den);
    return kMax16;
}

/// How one user of div_l() words and answers operands that it cannot divide.
struct LongDivisionFaults {
    const char* name;
    Word16 negativeOperandResult;
};

/// The Q15 quotient of `num` and `den` * 65536, at most 32767.
constexpr Word16 div_l(Word32 num, Word16 den, const LongDivisionFaults& faults)
{
    if (den == 0) {
        std::printf("Division by 0 in %s, Fatal error \n", faults.name);
        return kMax16;
    }
    if (num < 0 || den < 0) {
        std::printf("Division Error in %s, Fatal error \n", faults.name);
        return faults.negativeOperandResult;
    }
    return saturate((num >> 1) / den);
}

} // namespace Korvel::AudioCodec::Fixed
