#include "Band.h"
#include "Tables.h"

#include <array>

namespace Korvel::AudioCodec::G722 {
namespace {

constexpr Word16 kLowMaxLog = 18432;
constexpr Word16 kHighMaxLog = 22528;
/// Offset of the lower band in the log-to-linear table: its step sizes start four times higher.
constexpr int kLowScaleOffset = 64;

/// The step size for each logarithm >> 6, less one: antilog[j & 31] * 2^(j >> 5) >> 10, minus 1.
constexpr std::array<Word16, 353> kStepByLog = [] {
    std::array<Word16, 353> table{};
    for (int j = 0; j < 353; ++j)
        table[j] = Word16(((kAntilog[j & 31] << (j >> 5)) >> 10) - 1);
    return table;
}();

constexpr bool SameSign(Word16 a, Word16 b)
{
    return (a >> 15) == (b >> 15);
}

constexpr Word16 Magnitude(Word16 x)
{
    return x >= 0 ? x : Word16(~x);
}

/// A table level scaled by the step size.
constexpr Word16 Scaled(int16_t level, Word16 det)
{
    return mult(det, Word16(8 * level));
}

constexpr Word16 Limit(Word16 x)
{
    return std::clamp<Word16>(x, -16384, 16383);
}

Word16 NextLog(Word16 nb, int16_t multiplier, Word16 max)
{
    return std::clamp<Word16>(add(mult(nb, 32512), multiplier), 0, max);
}

Word16 Step(Word16 nb, int offset)
{
    return Word16((kStepByLog[(nb >> 6 & 511) + offset] + 1) << 2);
}

} // namespace

void Band::Predict(Word16 difference)
{
    d[0] = difference;
    p[0] = add(difference, sz);

    // Zero predictor: sign-sign update with leakage.
    const Word16 gain = difference == 0 ? 0 : 128;
    for (int i = 1; i <= 6; ++i)
        b[i] = add(SameSign(d[0], d[i]) ? gain : negate(gain), mult(b[i], 32640));

    // Pole predictor: the second coefficient first, then the first within the bound that the second leaves.
    Word16 step = shr(SameSign(p[0], p[1]) ? negate(shl(a[1], 2)) : shl(a[1], 2), 7);
    step = add(step, SameSign(p[0], p[2]) ? 128 : -128);
    a[2] = std::clamp<Word16>(add(step, mult(a[2], 32512)), -12288, 12288);
    const Word16 leaked = mult(a[1], 32640);
    const Word16 bound = sub(15360, a[2]);
    a[1] = std::clamp<Word16>(SameSign(p[0], p[1]) ? add(leaked, 192) : sub(leaked, 192), negate(bound), bound);

    r[0] = add(s, difference);
    for (int i = 6; i >= 1; --i)
        d[i] = d[i - 1];
    p[2] = p[1];
    p[1] = p[0];
    r[2] = r[1];
    r[1] = r[0];

    sz = 0;
    for (int i = 6; i >= 1; --i)
        sz = add(sz, mult(add(d[i], d[i]), b[i]));
    sp = add(mult(add(r[1], r[1]), a[1]), mult(add(r[2], r[2]), a[2]));
    s = add(sp, sz);
}

Word16 LowBand::Quantize(Word16 sample) const
{
    const Word16 difference = sub(sample, s);
    const Word16 magnitude = Magnitude(difference);
    int interval = 0;
    while (interval < 29 && magnitude >= Scaled(kLowDecisionLevels[interval], det))
        ++interval;
    return kLowCodeByInterval[difference < 0][interval];
}

void LowBand::Adapt(Word16 code)
{
    const Word16 difference = Scaled(kLowInverse4[code >> 2], det);
    nb = NextLog(nb, kLowLogMultiplier[code >> 2], kLowMaxLog);
    det = Step(nb, kLowScaleOffset);
    Predict(difference);
}

Word16 HighBand::Quantize(Word16 sample) const
{
    const Word16 difference = sub(sample, s);
    const bool outer = Magnitude(difference) >= Scaled(kHighDecisionLevel[0], det);
    // Codes 0 and 1 are the negative outer and inner levels, 2 and 3 the positive ones.
    return Word16((difference >= 0 ? 2 : 0) + (outer ? 0 : 1));
}

void HighBand::Adapt(Word16 code)
{
    const Word16 difference = Scaled(kHighInverse[code], det);
    nb = NextLog(nb, kHighLogMultiplier[code], kHighMaxLog);
    det = Step(nb, 0);
    Predict(difference);
}

Word16 ReconstructLow(const LowBand& band, Word16 code, int mode)
{
    const int16_t level = mode == 1   ? kLowInverse6[code]
                          : mode == 2 ? kLowInverse5[code >> 1]
                                      : kLowInverse4[code >> 2];
    return Limit(add(band.s, Scaled(level, band.det)));
}

Word16 ReconstructHigh(const HighBand& band, Word16 code)
{
    return Limit(add(band.s, Scaled(kHighInverse[code], band.det)));
}

} // namespace Korvel::AudioCodec::G722
