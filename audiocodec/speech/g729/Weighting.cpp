#include "Weighting.h"

namespace Korvel::AudioCodec::G729 {

namespace {

/// log((1 + k) / (1 - k)) in Q12, for k in Q15.
Word32 LogAreaRatio(Word16 k)
{
    constexpr Word16 kLn2 = 22713; // Q15
    // log2 in Q16: the exponent and the fraction as the two halves of one number.
    const auto log2 = [](Word32 x) {
        const Logarithm l = Log2(x);
        return L_Comp({l.exponent, l.fraction});
    };
    // 1 + k and 1 - k in Q15 lie in 1 .. 65535.
    const Word32 ratio = L_sub(log2(L_add(32768, k)), log2(L_sub(32768, k)));
    return L_shr(Mpy_32_16(L_Extract(ratio), kLn2), 4);
}

WeightingFactors TiltedFactors(const Lsf& lsf)
{
    // 1 - 6 dmin, dmin the smallest distance in radians (Q13), limited to 0.4 .. 0.7.
    Word16 closest = kMax16;
    for (int i = 1; i < kOrder; ++i)
        closest = std::min(closest, sub(lsf[i], lsf[i - 1]));
    const Word32 gamma = L_mac(kMax16, closest, -12);
    return {32113, Word16(std::clamp<Word32>(gamma, 13107, 22938))}; // 0.98
}

} // namespace

std::array<WeightingFactors, 2> PerceptualWeighting::Factors(const std::array<Word16, 2>& reflection,
                                                             const Lsf& interpolated, const Lsf& current)
{
    constexpr WeightingFactors kFlat = {30802, 19661}; // 0.94, 0.6
    std::array<WeightingFactors, 2> factors;
    const std::array<Word32, 2> ratio = {LogAreaRatio(reflection[0]), LogAreaRatio(reflection[1])};
    for (int subframe : {0, 1}) {
        std::array<Word32, 2> r = ratio;
        if (subframe == 0) {
            r[0] = L_shr(L_add(r[0], m_lastRatio[0]), 1);
            r[1] = L_shr(L_add(r[1], m_lastRatio[1]), 1);
        }
        // -1.74 and 0.65 leave the flat class, -1.52 and 0.43 enter it again; Q12.
        if (m_flat && r[0] < -7127 && r[1] > 2662)
            m_flat = false;
        else if (!m_flat && r[0] > -6226 && r[1] < 1761)
            m_flat = true;
        factors[subframe] = m_flat ? kFlat : TiltedFactors(subframe == 0 ? interpolated : current);
    }
    m_lastRatio = ratio;
    return factors;
}

} // namespace Korvel::AudioCodec::G729
