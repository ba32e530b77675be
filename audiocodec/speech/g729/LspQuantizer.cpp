#include "LspQuantizer.h"
#include "LsfTables.h"

namespace Korvel::AudioCodec::G729 {

namespace {

using Weights = std::array<Word16, kOrder>;

/// Closely spaced frequencies, the formant peaks, weigh more: 1 + 10 (d - 1)^2 where d, the distance between the
/// neighbours, is below 1. Normalised so that the largest weight fills its word.
Weights PerceptualWeights(const Lsf& lsf)
{
    constexpr Word16 kOne = 8192;             // Q13
    constexpr Word16 kLowest = 1029 + kOne;   // 0.04 pi + 1
    constexpr Word16 kHighest = 23677 - kOne; // 0.92 pi - 1
    constexpr Word16 kTen = 10 << 10;         // Q10
    constexpr Word16 kMiddle = 19661;         // 1.2 in Q14, for the fifth and sixth
    Word16 gap[kOrder];
    gap[0] = sub(lsf[1], kLowest);
    for (int i = 1; i < kOrder - 1; ++i)
        gap[i] = sub(sub(lsf[i + 1], lsf[i - 1]), kOne);
    gap[kOrder - 1] = sub(kHighest, lsf[kOrder - 2]);
    Weights w;
    for (int i = 0; i < kOrder; ++i) {
        if (gap[i] > 0) {
            w[i] = 2048; // 1 in Q11
        } else {
            const Word16 square = extract_h(L_shl(L_mult(gap[i], gap[i]), 2)); // Q13
            w[i] = add(extract_h(L_shl(L_mult(square, kTen), 2)), 2048);       // Q11
        }
    }
    for (int i : {4, 5})
        w[size_t(i)] = extract_h(L_shl(L_mult(w[size_t(i)], kMiddle), 1));
    const Word16 shift = norm_s(*std::max_element(w.begin(), w.end()));
    for (Word16& weight : w)
        weight = shl(weight, shift);
    return w;
}

/// The weighted distance of `candidate` from `target` over coefficients `from` to `to`.
Word32 Distance(const Lsf& target, const Lsf& candidate, const Weights& w, int from, int to)
{
    Word32 sum = 0;
    for (int j = from; j < to; ++j) {
        const Word16 error = sub(target[j], candidate[j]);
        sum = L_mac(sum, mult(w[j], error), error);
    }
    return sum;
}

/// The weighted distance of the final choice, its error scaled by the share of the residual in the prediction.
Word32 TotalDistance(const Lsf& target, const Lsf& candidate, const Weights& w, const Word16 (&scale)[kOrder])
{
    Word32 sum = 0;
    for (int j = 0; j < kOrder; ++j) {
        const Word16 error = mult(sub(candidate[j], target[j]), scale[j]);
        sum = L_mac(sum, extract_h(L_shl(L_mult(w[j], error), 4)), error);
    }
    return sum;
}

} // namespace

Lsf LspQuantizer::Target(const Lsf& lsf, const Word16 (&predictor)[4][kOrder],
                         const Word16 (&inverseWeight)[kOrder]) const
{
    Lsf target;
    for (int j = 0; j < kOrder; ++j) {
        Word32 sum = L_deposit_h(lsf[j]);
        for (int k = 0; k < 4; ++k)
            sum = L_msu(sum, m_decoder.Past()[k][j], predictor[k][j]);
        target[j] = extract_h(L_shl(L_mult(extract_h(sum), inverseWeight[j]), 3));
    }
    return target;
}

Lsp LspQuantizer::Speech(const Lsf& lsf, SpeechSpectrum& code)
{
    const Weights w = PerceptualWeights(lsf);
    Word32 best = 0;
    for (unsigned mode = 0; mode < 2; ++mode) {
        const Lsf target = Target(lsf, kSpeechPredictor[mode], kSpeechResidualWeightInverse[mode]);
        SpeechSpectrum c = {mode};
        Word32 least = kMax32;
        for (unsigned i = 0; i < 128; ++i) {
            Word32 sum = 0;
            for (int j = 0; j < kOrder; ++j) {
                const Word16 error = sub(target[j], kLsfStage1[i][j]);
                sum = L_mac(sum, error, error);
            }
            if (sum < least) {
                least = sum;
                c.first = i;
            }
        }
        Word32 lower = kMax32, upper = kMax32;
        for (unsigned i = 0; i < 32; ++i) {
            Lsf sum;
            for (int j = 0; j < kOrder; ++j)
                sum[j] = add(kLsfStage1[c.first][j], kLsfStage2[i][j]);
            if (const Word32 d = Distance(target, sum, w, 0, kOrder / 2); d < lower) {
                lower = d;
                c.lower = i;
            }
            if (const Word32 d = Distance(target, sum, w, kOrder / 2, kOrder); d < upper) {
                upper = d;
                c.upper = i;
            }
        }
        // The second predictor only when strictly better.
        const Word32 d =
            TotalDistance(target, SpeechResidual(c.first, c.lower, c.upper), w, kSpeechResidualWeight[mode]);
        if (mode == 0 || d < best) {
            best = d;
            code = c;
        }
    }
    return m_decoder.Speech(code.predictor, code.first, code.lower, code.upper);
}

Lsp LspQuantizer::Noise(Lsf lsf, NoiseSpectrum& code)
{
    constexpr Word16 kLowest = 40, kHighest = 25681, kGap = 321;
    lsf[0] = std::max(lsf[0], kLowest);
    for (int i = 0; i < kOrder - 1; ++i)
        if (sub(lsf[i + 1], lsf[i]) < 2 * kGap)
            lsf[i + 1] = add(lsf[i], 2 * kGap);
    lsf[kOrder - 1] = std::min(lsf[kOrder - 1], kHighest);
    if (lsf[kOrder - 1] < lsf[kOrder - 2])
        lsf[kOrder - 2] = sub(lsf[kOrder - 1], kGap);

    const Weights w = PerceptualWeights(lsf);
    Word32 best = kMax32;
    code = {};
    // The SID codebooks are small enough to try every pair.
    for (unsigned mode = 0; mode < 2; ++mode) {
        const Lsf target = Target(lsf, kNoisePredictor[mode], kNoiseResidualWeightInverse[mode]);
        for (unsigned first = 0; first < 32; ++first) {
            for (unsigned second = 0; second < 16; ++second) {
                const Word32 d = TotalDistance(target, NoiseResidual(first, second), w, kNoiseResidualWeight[mode]);
                if (d < best) {
                    best = d;
                    code = {mode, first, second};
                }
            }
        }
    }
    return m_decoder.Noise(code.predictor, code.first, code.second);
}

} // namespace Korvel::AudioCodec::G729
