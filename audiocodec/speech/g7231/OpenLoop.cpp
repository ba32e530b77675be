/*
 * Estimates the pitch of weighted speech by correlating it with its own past, then refines that
 * lag into a harmonic filter. Both searches maximise cross^2 / energy and compare such fractions
 * by cross-multiplying 16-bit mantissas instead of dividing. The samples before the start position
 * must be valid as far back as the longest lag tried.
 */
#include "OpenLoop.h"

namespace Korvel::AudioCodec::G7231 {

namespace {

constexpr int kLength = 2 * kSubframe;
constexpr int kHarmonicRange = 3;
constexpr int kHarmonicCandidates = 2 * kHarmonicRange + 1;
constexpr Word16 kHarmonicGain = 0x2800;

} // namespace

// Returns the lag with the best score over two subframes, or kPitchMin if no lag correlates
// positively. On equal scores the shorter lag stays.
int OpenLoopLag(const WeightedSpeech& x, int start)
{
    int best = kPitchMin;
    // The best score so far, cross^2 / energy, as the exponent and the two mantissas.
    Word16 bestExp = 30;
    Word16 bestCross = 0x4000;
    Word16 bestEnergy = kMax16;

    // One sample later than the first window, because the loop steps back before it uses the
    // position.
    int past = start - kPitchMin + 1;
    Word32 energy = 0;
    for (int j = 0; j < kLength; ++j)
        energy = L_mac(energy, x[past + j], x[past + j]);
    // Stopping 3 short of kPitchMax lets Find, given this lag, try 3 more without reaching back
    // beyond kPitchMax.
    for (int lag = kPitchMin; lag <= kPitchMax - 3; ++lag) {
        --past;
        // The window slides back by one sample: the one that leaves is subtracted and the one that
        // enters is added, which saves summing the energy anew.
        energy = L_msu(energy, x[past + kLength], x[past + kLength]);
        energy = L_mac(energy, x[past], x[past]);
        Word32 acc = 0;
        for (int j = 0; j < kLength; ++j)
            acc = L_mac(acc, x[start + j], x[past + j]);
        // Squaring would hide the sign, so a negative correlation has to be dropped here.
        if (acc <= 0)
            continue;

        Word16 exp = norm_l(acc);
        acc = L_shl(acc, exp);
        // Squaring the correlation doubles its shift. The exponent counts left shifts, so a
        // smaller one means a larger score.
        exp = shl(exp, 1);
        Word16 cross = round(acc);
        acc = L_mult(cross, cross);
        const Word16 crossShift = norm_l(acc);
        acc = L_shl(acc, crossShift);
        exp = add(exp, crossShift);
        cross = extract_h(acc);

        acc = energy;
        const Word16 energyShift = norm_l(acc);
        acc = L_shl(acc, energyShift);
        exp = sub(exp, energyShift);
        const Word16 norm = round(acc);
        // Keeps the mantissa fraction below 1 and at about a half or more, so exponents alone can
        // settle clear cases.
        if (cross >= norm) {
            exp = sub(exp, 1);
            cross = shr(cross, 1);
        }
        if (exp > bestExp)
            continue;
        // Two or more exponents ahead means about twice the score at least, which also clears the
        // margin below. One ahead is compared after halving the old mantissa.
        if (exp + 1 < bestExp) {
            best = lag;
            bestExp = exp;
            bestCross = cross;
            bestEnergy = norm;
            continue;
        }
        const Word16 was = exp + 1 == bestExp ? shr(bestCross, 1) : bestCross;
        if (L_msu(L_mult(cross, bestEnergy), norm, was) <= 0)
            continue;
        // A lag far from the best so far must beat it by a quarter, which keeps multiples of the pitch out.
        if (lag - best >= kPitchMin) {
            // Three quarters of the new score must exceed the old one: 1.3 times fails with 0.975,
            // 1.4 times passes with 1.05.
            acc = L_negate(L_shr(L_mult(cross, bestEnergy), 2));
            acc = L_mac(acc, cross, bestEnergy);
            if (L_msu(acc, norm, was) <= 0)
                continue;
        }
        best = lag;
        bestExp = exp;
        bestCross = cross;
        bestEnergy = norm;
    }
    return best;
}

HarmonicFilter HarmonicFilter::Find(const WeightedSpeech& x, int start, int lag)
{
    // The target's energy, then the energy and the cross of each candidate, scaled together.
    Word32 sums[1 + 2 * kHarmonicCandidates] = {};
    for (int n = 0; n < kSubframe; ++n)
        sums[0] = L_mac(sums[0], x[start + n], x[start + n]);
    for (int i = 0; i < kHarmonicCandidates; ++i) {
        const int from = start - (lag - kHarmonicRange + i);
        Word32 cross = 0, energy = 0;
        for (int n = 0; n < kSubframe; ++n) {
            cross = L_mac(cross, x[start + n], x[from + n]);
            energy = L_mac(energy, x[from + n], x[from + n]);
        }
        sums[2 * i + 1] = energy;
        sums[2 * i + 2] = cross;
    }
    Word32 peak = 0;
    for (Word32 sum : sums)
        peak = std::max(peak, L_abs(sum));
    // One shared shift keeps the ratios between all sums intact when they are cut to 16 bits.
    const Word16 exp = norm_l(peak);
    Word16 scaled[1 + 2 * kHarmonicCandidates];
    for (int i = 0; i < 1 + 2 * kHarmonicCandidates; ++i)
        scaled[i] = round(L_shl(sums[i], exp));

    int found = -1;
    // A tiny starting score, so a square that rounds to 0 cannot win.
    Word16 bestSquare = 1, bestEnergy = kMax16;
    for (int i = 0; i < kHarmonicCandidates; ++i) {
        const Word16 energy = scaled[2 * i + 1], cross = scaled[2 * i + 2];
        if (cross <= 0)
            continue;
        const Word16 square = mult_r(cross, cross);
        if (L_msu(L_mult(square, bestEnergy), energy, bestSquare) > 0) {
            bestSquare = square;
            bestEnergy = energy;
            found = i;
        }
    }
    if (found < 0)
        return {lag, 0};

    HarmonicFilter filter{lag - kHarmonicRange + found, 0};
    // Only a prediction gain above about 2.1 dB is worth shaping for: cross^2 > 0.375 * target * energy.
    const Word32 bound = L_mult(scaled[0], bestEnergy);
    const Word16 cross = scaled[2 * found + 2];
    // The gain is proportional to cross / energy and capped at kHarmonicGain, since div_s needs a
    // numerator no larger than its denominator. A ratio of one half gives 0x1400.
    if (L_sub(L_add(L_shr(bound, 2), L_shr(bound, 3)), L_mult(cross, cross)) < 0)
        filter.gain = cross >= bestEnergy ? kHarmonicGain : mult_r(div_s(cross, bestEnergy), kHarmonicGain);
    return filter;
}

} // namespace Korvel::AudioCodec::G7231
