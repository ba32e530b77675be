/*
 * Filters the input, fits a short-term predictor to each subframe and shapes speech with filters
 * made from those predictors. The analysis windows four overlapping blocks per frame, reduces each
 * to autocorrelations and solves them recursively, which also records one detector bit per
 * subframe. Past samples, filter memories and detector bits carry over between calls, so frames
 * must come in order, once each.
 */
#include "Analysis.h"
#include "FilterTables.h"

namespace Korvel::AudioCodec::G7231 {

namespace {

/// White-noise correction: the energy is raised by 1 / 1024.
constexpr int kNoiseCorrection = 10;
constexpr Word16 kSineReflection = 31130;
constexpr int kSineMemory = 15;
constexpr int kSineSubframes = 14;

void Shift(Lpc& history, Word16 newest)
{
    std::copy_backward(history.begin(), history.end() - 1, history.end());
    history[0] = newest;
}

} // namespace

void HighPass::Run(Frame& frame)
{
    for (Word16& x : frame) {
        // Half the input difference goes in and 127/128 of the last output comes back. A constant
        // 1000 from rest gives 500, then 496, decaying towards zero.
        Word32 acc = L_mac(L_mult(x, 0x4000), m_lastInput, Word16(-0x4000));
        m_lastInput = x;
        acc = L_add(acc, L_mls(m_lastOutput, 0x7F00));
        m_lastOutput = acc;
        x = round(acc);
    }
}

FrameFilters LpcAnalysis::Run(const Frame& frame)
{
    std::array<Word16, kWindow - kSubframe + kFrame> signal;
    std::copy(m_past.begin(), m_past.end(), signal.begin());
    std::copy(frame.begin(), frame.end(), signal.begin() + m_past.size());
    std::copy(frame.end() - m_past.size(), frame.end(), m_past.begin());

    FrameFilters filters;
    for (int k = 0; k < kSubframes; ++k) {
        std::array<Word16, kWindow> block;
        // Block k starts at 60k, so its newest third is subframe k and the 120 samples before it
        // are context.
        std::copy_n(signal.begin() + k * kSubframe, kWindow, block.begin());
        Normalize(block);
        for (int i = 0; i < kWindow; ++i)
            block[i] = mult_r(block[i], kLpcWindow[i]);

        Word32 energy = 0;
        for (Word16 x : block)
            energy = L_add(energy, L_shr(L_mult(x, x), 1));
        energy = L_add(energy, L_shr(energy, kNoiseCorrection));
        const Word16 shift = norm_l(energy);
        std::array<Word16, kOrder + 1> correlation = {};
        correlation[0] = round(L_shl(energy, shift));
        // A silent block leaves the correlations at zero. The recursion then stops at once, giving
        // an all-zero predictor and a clear detector bit.
        if (correlation[0] != 0) {
            for (int lag = 1; lag <= kOrder; ++lag) {
                Word32 acc = 0;
                for (int j = lag; j < kWindow; ++j)
                    acc = L_add(acc, L_shr(L_mult(block[j], block[j - lag]), 1));
                correlation[lag] = round(L_mls(L_shl(acc, shift), kLagWindow[lag - 1]));
            }
        }
        filters[k] = Levinson(correlation);
    }

    // Shifting in new bits moves an old one into the sign position, which must be cleared before
    // it serves as the flag that SineLike reads.
    m_sineHistory &= 0x7FFF;
    if (std::popcount(unsigned(m_sineHistory) & ((1u << kSineMemory) - 1)) >= kSineSubframes)
        m_sineHistory |= Word16(0x8000);
    return filters;
}

/// The predictor in Q13; records in the sine detector whether the second reflection coefficient is that of a tone.
Lpc LpcAnalysis::Levinson(const std::array<Word16, kOrder + 1>& r)
{
    Lpc lpc = {};
    Word16 error = r[0];
    Word16 second = 0;
    for (int i = 0; i < kOrder && error > 0; ++i) {
        // A quarter of full scale matches the products of Q13 coefficients; the shift by 2 below
        // undoes it.
        Word32 acc = L_shr(L_deposit_h(r[i + 1]), 2);
        for (int j = 0; j < i; ++j)
            acc = L_msu(acc, lpc[j], r[i - j]);
        acc = L_shl(acc, 2);
        const Word32 magnitude = L_abs(acc);
        // A reflection of one or more cannot be divided out in Q15, so the lower-order predictor
        // stands and the remaining coefficients stay zero.
        if (magnitude >= L_deposit_h(error))
            break;
        Word16 reflection = div_l(magnitude, error, kEncoderDivision);
        if (acc < 0)
            reflection = negate(reflection);
        if (i == 1)
            second = reflection;

        // The error shrinks by the numerator times the reflection, and the new coefficient is the reflection
        // rounded to Q13.
        error = round(L_sub(L_deposit_h(error), L_mls(acc, reflection)));
        // Coefficients update in mirrored pairs, so both sides must read the old values.
        const Lpc before = lpc;
        lpc[i] = round(L_shl(L_deposit_l(reflection), 14));
        for (int j = 0; j < i; ++j)
            lpc[j] = round(L_msu(L_deposit_h(before[j]), reflection, before[i - j - 1]));
    }
    // The detector marks a subframe whose second reflection coefficient, with the sign of its numerator, exceeds
    // 31130. A pure tone drives that coefficient towards -1, so tones do not mark it.
    m_sineHistory = Word16(m_sineHistory << 1 | (second > kSineReflection ? 1 : 0));
    return lpc;
}

FrameWeighting WeightingFilters(const FrameFilters& lpc)
{
    FrameWeighting weighting;
    for (int k = 0; k < kSubframes; ++k)
        for (int j = 0; j < kOrder; ++j) {
            weighting[k].zeros[j] = mult_r(lpc[k][j], kPerceptualWeighting[0][j]);
            weighting[k].poles[j] = mult_r(lpc[k][j], kPerceptualWeighting[1][j]);
        }
    return weighting;
}

Word16 PoleZeroMemory::Next(Word16 x, const Weighting& filter)
{
    Word32 acc = L_mult(x, 0x2000);
    for (int j = 0; j < kOrder; ++j)
        acc = L_msu(acc, filter.zeros[j], input[j]);
    // The current sample enters the history only after the zeros have used it, so that zeros[0]
    // applies to the previous one.
    Shift(input, x);
    for (int j = 0; j < kOrder; ++j)
        acc = L_mac(acc, filter.poles[j], output[j]);
    const Word16 y = round(L_shl(acc, 2));
    Shift(output, y);
    return y;
}

} // namespace Korvel::AudioCodec::G7231
