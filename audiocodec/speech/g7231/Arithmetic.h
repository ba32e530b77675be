// What G.723.1 adds to the basic operators: its division messages, its square root, its random numbers and the
// block normalisation that its filters use.
#pragma once

#include "../FixedPoint.h"

#include <array>
#include <span>

namespace Korvel::AudioCodec::G7231 {

using namespace Fixed;

constexpr int kFrame = 240;
constexpr int kSubframe = 60;
constexpr int kSubframes = 4;
constexpr int kOrder = 10;
constexpr int kPitchMin = 18;
constexpr int kPitchMax = 145;
/// Taps of the five-tap pitch predictor.
constexpr int kPitchTaps = 5;
/// Below this lag the 6.3 kbit/s coder uses the small pitch gain table and may add a pulse train.
constexpr int kShortLag = kSubframe - 2;

using Lsp = std::array<Word16, kOrder>;
using Lpc = std::array<Word16, kOrder>;
/// The past excitation that the adaptive codebook repeats.
using PastExcitation = std::array<Word16, kPitchMax>;

enum class Rate { High = 0, Low = 1 };

inline Word16 div_s(Word16 num, Word16 den)
{
    return Fixed::div_s(num, den, [](int, int) { std::fputs("Division Error\n", stdout); });
}

// The encoder's div_l prints "Division by 0 in Korvel_g723Enc_div_l, Fatal error \n" or
// "Division Error in Korvel_g723Enc_div_l, Fatal error \n", the decoder's
// "Division by 0 in Korvel_g723Dec_div_l, Fatal error \n" or "Division Error in Korvel_g723Dec_div_l, Fatal error \n".
inline constexpr LongDivisionFaults kEncoderDivision = {"Korvel_g723Enc_div_l", -32768};
inline constexpr LongDivisionFaults kDecoderDivision = {"Korvel_g723Dec_div_l", -32767};

/// The square root of a Q31 value, in Q15, by 14 steps of bisection.
constexpr Word16 SquareRoot(Word32 x)
{
    Word16 root = 0;
    for (Word16 bit = 0x4000; bit > 1; bit >>= 1) {
        const Word16 trial = add(root, bit);
        if (x >= L_mult(trial, trial))
            root = trial;
    }
    return root;
}

/// The codec's linear congruential generator.
constexpr Word16 NextRandom(Word16& seed)
{
    seed = Word16(uint16_t(seed) * 521u + 259u);
    return seed;
}

/// A random number below `limit`.
constexpr Word16 RandomBelow(Word16 limit, Word16& seed)
{
    return mult(Word16(NextRandom(seed) & 0x7FFF), limit);
}

/// Shifts the block so that its largest magnitude has three bits of headroom, which keeps sums of squares over
/// the block within 32 bits; returns the shift, negative for a right shift.
inline Word16 Normalize(std::span<Word16> block)
{
    Word16 largest = 0;
    for (Word16 x : block)
        largest = std::max(largest, abs_s(x));
    const Word16 shift = sub(norm_s(largest), 3);
    for (Word16& x : block)
        x = shl(x, shift);
    return shift;
}

} // namespace Korvel::AudioCodec::G7231
