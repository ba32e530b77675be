#include "GainQuantizer.h"
#include "GainTables.h"
#include "PitchSearch.h"

namespace Korvel::AudioCodec::G729 {

namespace {

template <size_t N>
constexpr std::array<unsigned, N> Inverse(const int16_t (&rows)[N])
{
    std::array<unsigned, N> codes = {};
    for (size_t code = 0; code < N; ++code)
        codes[size_t(rows[code])] = unsigned(code);
    return codes;
}

constexpr auto kGainACodes = Inverse(kGainARows);
constexpr auto kGainBCodes = Inverse(kGainBRows);

/// A term of the weighted error: value * 2^-exponent.
struct Term {
    Word16 value = 0;
    Word16 exponent = 0;
};

/// `sum` normalised into a term whose value is the sum * 2^(q - 16) in the error's units.
Term Normalised(Word32 sum, int q)
{
    const Word16 n = norm_l(sum);
    return {round(L_shl(sum, n)), Word16(n + q - 16)};
}

/// The pitch gain limit under taming, 0.9999 in Q14.
constexpr Word16 kTamedPitchLimit = 16383;

/// <a, y2 / 8> with L_mac from 1 (y2 / 8 for both when `square`): the filtered code in Q12 is read in Q9, where no
/// sum saturates. `q` is the sum's Q.
Term CodeCorrelation(const Word16* a, const Subframe& y2, int q, bool square)
{
    Word32 sum = 1;
    for (int i = 0; i < kSubframe; ++i)
        sum = L_mac(sum, square ? shr(a[i], 3) : a[i], shr(y2[size_t(i)], 3));
    return Normalised(sum, q);
}

} // namespace

GainChoice GainQuantizer::Choose(const Subframe& target, const Subframe& adaptive, const Subframe& y2,
                                 const Subframe& code, bool tame)
{
    // The weighted error of gains gp and gc is y1y1 gp^2 - 2 xy1 gp + y2y2 gc^2 - 2 xy2 gc + 2 y1y2 gp gc, less a
    // constant. y1 is the pitch vector and y2 the code through the weighted synthesis filter, in Q12.
    std::array<Term, 5> terms;
    const Correlation y1y1 = PitchCorrelation(target, adaptive, false);
    terms[0] = {y1y1.value, sub(y1y1.exponent, 15)};
    const Correlation xy1 = PitchCorrelation(target, adaptive, true);
    // A negative correlation is taken at a fixed scale.
    terms[1] = {negate(xy1.value), xy1.value <= 0 ? Word16(14) : sub(xy1.exponent, 16)};
    terms[2] = CodeCorrelation(y2.data(), y2, 19, true);
    const Term xy2 = CodeCorrelation(target.data(), y2, 10, false);
    terms[3] = {negate(xy2.value), sub(xy2.exponent, 1)};
    const Term y1y2 = CodeCorrelation(adaptive.data(), y2, 10, false);
    terms[4] = {y1y2.value, sub(y1y2.exponent, 1)};

    // The code gain comes as gcode0 * 2^-exponent, so each term's variable has its own scale: gp^2 Q13, gp Q14,
    // gc^2 Q(2e - 21), gc Q(e - 3), gp gc Q(e - 4). The terms are aligned on the smallest.
    const GainPrediction prediction = m_predictor.Predict(code);
    const Word16 gcode0 = prediction.mantissa;
    const Word16 e = sub(14, prediction.exponent);
    const Word16 scales[5] = {13, 14, sub(shl(e, 1), 21), sub(e, 3), sub(e, 4)};
    Word16 exponents[5];
    Word16 smallest = kMax16;
    for (int i = 0; i < 5; ++i) {
        exponents[i] = add(terms[size_t(i)].exponent, scales[i]);
        smallest = std::min(smallest, exponents[i]);
    }
    Halves coefficients[5];
    for (int i = 0; i < 5; ++i)
        coefficients[i] = L_Extract(L_shr(L_deposit_h(terms[size_t(i)].value), sub(exponents[i], smallest)));

    // Every pair of the two books: the preselection's thresholds are not the standard's constants here.
    Word32 least = kMax32;
    unsigned bestA = 0, bestB = 0;
    for (unsigned a = 0; a < 8; ++a) {
        for (unsigned b = 0; b < 16; ++b) {
            const Word16 pitch = add(kGainA[a][0], kGainB[b][0]);
            if (tame && pitch >= kTamedPitchLimit)
                continue;
            const Word16 correction = extract_l(L_shr(L_add(kGainA[a][1], kGainB[b][1]), 1)); // Q12
            const Word16 gain = mult(gcode0, correction);
            Word32 distance = Mpy_32_16(coefficients[0], mult(pitch, pitch));
            distance = L_add(distance, Mpy_32_16(coefficients[1], pitch));
            distance = L_add(distance, Mpy_32_16(coefficients[2], mult(gain, gain)));
            distance = L_add(distance, Mpy_32_16(coefficients[3], gain));
            distance = L_add(distance, Mpy_32_16(coefficients[4], mult(gain, pitch)));
            if (L_sub(distance, least) < 0) {
                least = distance;
                bestA = a;
                bestB = b;
            }
        }
    }
    const Word32 correction = kGainA[bestA][1] + kGainB[bestB][1];
    m_predictor.Update(correction);
    return {kGainACodes[bestA],
            kGainBCodes[bestB],
            {add(kGainA[bestA][0], kGainB[bestB][0]), GainPredictor::CodeGain(prediction, correction)}};
}

} // namespace Korvel::AudioCodec::G729
