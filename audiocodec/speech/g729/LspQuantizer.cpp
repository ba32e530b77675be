#include "LspQuantizer.h"
#include "LsfTables.h"

namespace Korvel::AudioCodec::G729 {

namespace {

using Weights = std::array<int64_t, kOrder>;

/// Closely spaced frequencies, the formant peaks, weigh more; Q11.
Weights PerceptualWeights(const Lsf& lsf)
{
    constexpr Word16 kLowest = 1029 + 8192;   // 0.04 pi + 1, Q13
    constexpr Word16 kHighest = 23677 - 8192; // 0.92 pi - 1
    Weights w;
    for (int i = 0; i < kOrder; ++i) {
        const int gap = i == 0            ? lsf[1] - kLowest
                        : i == kOrder - 1 ? kHighest - lsf[kOrder - 2]
                                          : lsf[i + 1] - lsf[i - 1] - 8192;
        // 1 + 10 gap^2 for a negative gap, in Q11 from Q13.
        w[i] = gap > 0 ? 2048 : 2048 + int64_t(gap) * gap * 10 / 32768;
    }
    w[4] = w[4] * 6 / 5;
    w[5] = w[5] * 6 / 5;
    return w;
}

int64_t Distance(const Lsf& target, const Lsf& candidate, const Weights& w, int from, int to,
                 const Word16* scale = nullptr)
{
    int64_t sum = 0;
    for (int j = from; j < to; ++j) {
        int64_t error = target[j] - candidate[j];
        if (scale)
            error = error * scale[j] >> 15;
        sum += w[j] * error * error;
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
    int64_t best = INT64_MAX;
    for (unsigned mode = 0; mode < 2; ++mode) {
        const Lsf target = Target(lsf, kSpeechPredictor[mode], kSpeechResidualWeightInverse[mode]);
        SpeechSpectrum c = {mode};
        int64_t least = INT64_MAX;
        for (unsigned i = 0; i < 128; ++i) {
            int64_t sum = 0;
            for (int j = 0; j < kOrder; ++j)
                sum += (target[j] - kLsfStage1[i][j]) * (target[j] - kLsfStage1[i][j]);
            if (sum < least) {
                least = sum;
                c.first = i;
            }
        }
        int64_t lower = INT64_MAX, upper = INT64_MAX;
        for (unsigned i = 0; i < 32; ++i) {
            Lsf sum;
            for (int j = 0; j < kOrder; ++j)
                sum[j] = Word16(kLsfStage1[c.first][j] + kLsfStage2[i][j]);
            if (const int64_t d = Distance(target, sum, w, 0, kOrder / 2); d < lower) {
                lower = d;
                c.lower = i;
            }
            if (const int64_t d = Distance(target, sum, w, kOrder / 2, kOrder); d < upper) {
                upper = d;
                c.upper = i;
            }
        }
        const int64_t d =
            Distance(target, SpeechResidual(c.first, c.lower, c.upper), w, 0, kOrder, kSpeechResidualWeight[mode]);
        if (d < best) {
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
        lsf[i + 1] = std::max(lsf[i + 1], add(lsf[i], 2 * kGap));
    lsf[kOrder - 1] = std::min(lsf[kOrder - 1], kHighest);
    if (lsf[kOrder - 1] < lsf[kOrder - 2])
        lsf[kOrder - 2] = sub(lsf[kOrder - 1], kGap);

    const Weights w = PerceptualWeights(lsf);
    int64_t best = INT64_MAX;
    // The SID codebooks are small enough to try every pair.
    for (unsigned mode = 0; mode < 2; ++mode) {
        const Lsf target = Target(lsf, kNoisePredictor[mode], kNoiseResidualWeightInverse[mode]);
        for (unsigned first = 0; first < 32; ++first) {
            for (unsigned second = 0; second < 16; ++second) {
                const int64_t d =
                    Distance(target, NoiseResidual(first, second), w, 0, kOrder, kNoiseResidualWeight[mode]);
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
