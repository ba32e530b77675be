// The computational blocks of the standard, each on its own word widths. Signed words are held as their two's
// complement bit patterns, as the standard writes them, so every block reads like its definition.

#include "G726.h"
#include "Tables.h"

#include <algorithm>
#include <bit>
#include <span>

namespace Korvel::AudioCodec::G726 {

namespace {

// The tables of one code-word width. Quan compares against the decision levels; the other three
// are indexed by the whole code word, sign bit included, so each needs an entry for all 2^rate
// codes.
struct RateTables {
    std::span<const int16_t> decisionLevels;
    std::span<const int16_t> reconstruction;
    std::span<const int16_t> scaleMultiplier;
    std::span<const int16_t> speedControl;
};

// Ordered by code-word width from 2 to 5 bits, which TablesOf relies on.
constexpr RateTables kRates[] = {
    {kDecisionLevels16, kReconstruction16, kScaleMultiplier16, kSpeedControl16},
    {kDecisionLevels24, kReconstruction24, kScaleMultiplier24, kSpeedControl24},
    {kDecisionLevels32, kReconstruction32, kScaleMultiplier32, kSpeedControl32},
    {kDecisionLevels40, kReconstruction40, kScaleMultiplier40, kSpeedControl40},
};

// `rate` is the width in bits and must be 2 to 5; 4 picks the third row. Nothing is checked here,
// so callers must have refused an unconfigured state.
const RateTables& TablesOf(int rate)
{
    return kRates[rate - 2];
}

uint32_t BitLength(uint32_t value)
{
    return uint32_t(std::bit_width(value));
}

/// The product of a predictor coefficient and a value in floating format.
uint32_t Fmult(uint32_t an, uint32_t srn)
{
    // `an` is a 16-bit two's complement coefficient with 16384 as 1.0; `srn` packs a sign, a 4-bit
    // exponent and a 6-bit mantissa. For 16384 and 498, the float of 100, the mantissas 32 and 50
    // give 103 and the exponents 13 and 7 add to 20, so the result is 206. That is in half units,
    // which Accum halves to 103.
    const uint32_t ans = an >> 15;
    const uint32_t anmag = ans == 0 ? an >> 2 : (16384 - (an >> 2)) & 8191;
    const uint32_t anexp = BitLength(anmag);
    // Zero gets the smallest normalized mantissa, so the product is not always zero: with exponent
    // 15 and mantissa 63 in `srn` it is 8. A shortcut for zero coefficients would change the
    // output.
    const uint32_t anmant = anmag == 0 ? 32 : (anmag << 6) >> anexp;
    const uint32_t srns = srn >> 10;
    const uint32_t srnexp = (srn >> 6) & 15;
    const uint32_t srnmant = srn & 63;
    const uint32_t wans = srns ^ ans;
    const uint32_t wanexp = srnexp + anexp;
    const uint32_t wanmant = (srnmant * anmant + 48) >> 4;
    const uint32_t wanmag = wanexp <= 26 ? (wanmant << 7) >> (26 - wanexp) : ((wanmant << 7) << (wanexp - 26)) & 32767;
    return wans != 0 ? (65536 - wanmag) & 65535 : wanmag;
}

struct Estimate {
    uint32_t se;  ///< Signal estimate, 15 bits.
    uint32_t sez; ///< Its sixth-order part.
};

// Sums the six zero-predictor products first, because that partial sum is needed on its own, then
// adds the two pole products. Sums wrap at 16 bits, and the final shift drops the extra low bit
// that Fmult carries.
Estimate Accum(const Adpcm& s)
{
    uint32_t sezi = 0;
    for (int i = 0; i < 6; ++i)
        sezi = (sezi + Fmult(s.b[i], s.dq[i])) & 65535;
    uint32_t sei = (sezi + Fmult(s.a[0], s.sr[0])) & 65535;
    sei = (sei + Fmult(s.a[1], s.sr[1])) & 65535;
    return {sei >> 1, sezi >> 1};
}

// Turns the speed control into a mixing weight where 64 means one. Values from 256 up saturate:
// 100 gives 25, 300 gives 64.
uint32_t Lima(uint32_t ap)
{
    return ap >= 256 ? 64 : ap >> 2;
}

// Blends the fast factor `yu` with the slow factor `yl`, which has six more fraction bits. With
// `yu` 1000, `yl >> 6` 544 and `al` 32, half of the difference 456 is added, giving 772. A weight
// of 64 returns `yu` itself.
uint32_t Mix(uint32_t al, uint32_t yu, uint32_t yl)
{
    const uint32_t dif = (yu + 16384 - (yl >> 6)) & 16383;
    const uint32_t difs = dif >> 13;
    const uint32_t difm = difs != 0 ? (16384 - dif) & 8191 : dif;
    const uint32_t prodm = (difm * al) >> 6;
    const uint32_t prod = difs != 0 ? (16384 - prodm) & 16383 : prodm;
    return ((yl >> 6) + prod) & 8191;
}

// The 14-bit sample and the 15-bit estimate are sign-extended to 16 bits first; the added 65536
// keeps the unsigned subtraction from going below zero.
uint32_t Subta(uint32_t sl, uint32_t se)
{
    const uint32_t sli = (sl >> 13) != 0 ? 49152 + sl : sl;
    const uint32_t sei = (se >> 14) != 0 ? 32768 + se : se;
    return (sli + 65536 - sei) & 65535;
}

/// The log of the difference's magnitude, and its sign.
uint32_t Log(uint32_t d, uint32_t& ds)
{
    ds = d >> 15;
    const uint32_t dqm = ds != 0 ? (65536 - d) & 32767 : d;
    // The integer part of the logarithm is the top bit's position and the 7 bits below it serve as
    // the fraction. A difference of 100 gives exponent 6 and fraction 72, so 840. Zero and one
    // both give 0.
    const uint32_t exp = dqm == 0 ? 0 : BitLength(dqm) - 1;
    const uint32_t mant = ((dqm << 7) >> exp) & 127;
    return (exp << 7) + mant;
}

uint32_t Quan(int rate, uint32_t dln, uint32_t ds)
{
    // `dln` is a 12-bit two's complement word, so small differences come out negative and must be
    // compared as signed.
    const int level = dln >= 2048 ? int(dln) - 4096 : int(dln);
    const auto& levels = TablesOf(rate).decisionLevels;
    const uint32_t magnitude =
        uint32_t(std::count_if(levels.begin(), levels.end(), [&](int16_t l) { return level >= l; }));
    const uint32_t mask = (1u << rate) - 1;
    // Above 2 bits, the smallest magnitude gets the all-ones code for both signs, so the encoder
    // never emits code 0. At 2 bits it keeps its sign, as 0 or 3.
    if (rate > 2 && magnitude == 0)
        return mask;
    // Negative differences take the complement of the magnitude: at 4 bits, magnitude 3 becomes
    // 12.
    return ds != 0 ? ~magnitude & mask : magnitude;
}

/// The quantized difference in sign-magnitude form, from the code word and the scale factor.
uint32_t Reconstruct(int rate, uint32_t i, uint32_t y)
{
    const uint32_t dqln = uint32_t(TablesOf(rate).reconstruction[i]) & 4095;
    const uint32_t dqs = i >> (rate - 1);
    // Adding logarithms multiplies by the scale factor, undoing the encoder's SUBTB step. Both
    // must use the same `y >> 2`.
    const uint32_t dql = (dqln + (y >> 2)) & 4095; // ADDA
    // ANTILOG
    const uint32_t ds = dql >> 11;
    const uint32_t dex = (dql >> 7) & 15;
    const uint32_t dqt = (dql & 127) + 128;
    // A negative logarithm becomes zero magnitude. Otherwise this reverses Log: 840 gives `dex` 6
    // and `dqt` 200, hence 100. The shift needs `dex` to be at most 14; the scale factor's limit
    // of 5120 helps by holding `y >> 2` to 1280.
    const uint32_t dqmag = ds != 0 ? 0 : (dqt << 7) >> (14 - dex);
    return (dqs << 15) + dqmag;
}

/// Sign-magnitude plus a 15-bit two's complement value, in 16 bits.
uint32_t AddToEstimate(uint32_t dq, uint32_t estimate)
{
    // The mask matters for a negative zero, 32768, which must become 0 and not 65536.
    const uint32_t dqi = (dq >> 15) != 0 ? (65536 - (dq & 32767)) & 65535 : dq;
    const uint32_t ei = (estimate >> 14) != 0 ? 32768 + estimate : estimate;
    return (dqi + ei) & 65535;
}

uint32_t ToFloat(uint32_t sign, uint32_t magnitude)
{
    const uint32_t exp = BitLength(magnitude);
    // Zero is stored as exponent 0 with mantissa 32, the same word that Reset puts into the delay
    // lines.
    const uint32_t mant = magnitude != 0 ? (magnitude << 6) >> exp : 32;
    return (sign << 10) + (exp << 6) + mant;
}

// Takes sign-magnitude input, while FloatB takes two's complement. Swapping them would misread
// negative values.
uint32_t FloatA(uint32_t dq)
{
    return ToFloat(dq >> 15, dq & 32767);
}

uint32_t FloatB(uint32_t sr)
{
    const uint32_t srs = sr >> 15;
    return ToFloat(srs, srs != 0 ? (65536 - sr) & 32767 : sr);
}

uint32_t Upa1(uint32_t pk0, uint32_t pk1, uint32_t a1, bool sigpk)
{
    // The step is 192 up when the last two signs agree and 192 down otherwise (65344 is -192). A
    // zero signal stops the step, but the leak of 1/256 goes on. From 1024 with equal signs: 1024
    // + 192 - 4 = 1212.
    const uint32_t uga1 = sigpk ? 0 : ((pk0 ^ pk1) == 0 ? 192 : 65344);
    const uint32_t ash = (a1 >> 15) == 0 ? a1 >> 8 : (a1 >> 8) + 65280;
    const uint32_t ula1 = (65536 - ash) & 65535;
    return (a1 + ((uga1 + ula1) & 65535)) & 65535;
}

uint32_t Upa2(uint32_t pk0, uint32_t pk1, uint32_t pk2, uint32_t a2, uint32_t a1, bool sigpk)
{
    const uint32_t uga2a = (pk0 ^ pk2) == 0 ? 16384 : 114688;
    // Four times `a1`, with `a1` limited to plus or minus 8191, as a 17-bit word. It is subtracted
    // when the latest signs agree: with `a1` 1024 and `pk0` equal to both earlier signs, 16384 -
    // 4096 shifted by 7 gives a step of 96.
    const uint32_t fa1 =
        (a1 >> 15) == 0 ? (a1 <= 8191 ? a1 << 2 : 8191 << 2) : (a1 >= 57345 ? (a1 << 2) & 131071 : 24577 << 2);
    const uint32_t fa = (pk0 ^ pk1) == 1 ? fa1 : (131072 - fa1) & 131071;
    const uint32_t uga2b = (uga2a + fa) & 131071;
    const uint32_t uga2 = sigpk ? 0 : ((uga2b >> 16) == 0 ? uga2b >> 7 : (uga2b >> 7) + 64512);
    const uint32_t ash = (a2 >> 15) == 0 ? a2 >> 7 : (a2 >> 7) + 65024;
    const uint32_t ula2 = (65536 - ash) & 65535;
    return (a2 + ((uga2 + ula2) & 65535)) & 65535;
}

// Holds the second coefficient within plus or minus 12288, which is 0.75. It must run before Limd,
// whose bounds depend on the result.
uint32_t Limc(uint32_t a2t)
{
    if (a2t >= 32768 && a2t <= 53248)
        return 53248;
    if (a2t >= 12288 && a2t <= 32767)
        return 12288;
    return a2t;
}

uint32_t Limd(uint32_t a1t, uint32_t a2p)
{
    // The first coefficient may reach 15360 minus the second in either direction: at 12288 that
    // leaves 3072, at -12288 it leaves 27648.
    const uint32_t a1ul = (15360 + 65536 - a2p) & 65535;
    const uint32_t a1ll = (a2p + 65536 - 15360) & 65535;
    if (a1t >= 32768 && a1t <= a1ll)
        return a1ll;
    if (a1t >= a1ul && a1t <= 32767)
        return a1ul;
    return a1t;
}

uint32_t Upb(int leakShift, uint32_t u, uint32_t b, uint32_t dq)
{
    // The step is 128 up for equal signs and 128 down otherwise. A zero difference gives no step,
    // yet the coefficient still leaks towards zero.
    const uint32_t ugb = (dq & 32767) == 0 ? 0 : (u == 0 ? 128 : 65408);
    const uint32_t extension = 65535u << (16 - leakShift) & 65535;
    const uint32_t ash = (b >> 15) == 0 ? b >> leakShift : (b >> leakShift) + extension;
    const uint32_t ulb = (65536 - ash) & 65535;
    return (b + ((ugb + ulb) & 65535)) & 65535;
}

bool Trans(uint32_t td, uint32_t yl, uint32_t dq)
{
    const uint32_t dqmag = dq & 32767;
    const uint32_t ylint = yl >> 15;
    const uint32_t ylfrac = (yl >> 10) & 31;
    const uint32_t thr1 = (32 + ylfrac) << ylint;
    const uint32_t thr2 = ylint > 9 ? 31 << 10 : thr1;
    // The threshold is three quarters of the magnitude derived from the slow scale factor. For the
    // starting `yl` of 34816, `thr2` is 34 << 1 = 68, so the limit is 51.
    const uint32_t dqthr = (thr2 + (thr2 >> 1)) >> 1;
    return dqmag > dqthr && td == 1;
}

/// Everything after the code word is known: the scale factor, the predictor, the tone and transition detectors and
/// the speed control adapt, and the delays shift.
void Adapt(G726_State& state, uint32_t i, uint32_t y, uint32_t dq, uint32_t sr, uint32_t sez)
{
    Adpcm& s = state.adpcm;
    const int rate = state.rate;
    const RateTables& tables = TablesOf(rate);

    // The new state is computed from the old one throughout; nothing in `s` may be written before
    // the delays shift at the end.
    const uint32_t dqsez = AddToEstimate(dq, sez); // ADDC
    const uint32_t pk0 = dqsez >> 15;
    const bool sigpk = dqsez == 0;

    // FUNCTW, FILTD, LIMB, FILTE
    const uint32_t wi = uint32_t(int32_t(tables.scaleMultiplier[i]) * 32 + 131072);
    const uint32_t dif = (wi - y) & 131071;
    const uint32_t difsx = (dif >> 16) != 0 ? (dif >> 5) + 4096 : dif >> 5;
    // Moves `y` by 1/32 of its distance to the table's target, then limits it. From 544 with a
    // multiplier of 0 the step is -17, and 527 is raised back to 544.
    const uint32_t yup = std::clamp<uint32_t>((y + difsx) & 8191, 544, 5120);
    const uint32_t dife = (yup + ((1048576 - s.yl) >> 6)) & 16383;
    // The slow factor gains `yup` minus 1/64 of itself, so it follows the fast one gradually.
    // 507904 extends the sign to 19 bits.
    const uint32_t ylp = (s.yl + ((dife >> 13) != 0 ? dife + 507904 : dife)) & 524287;

    const uint32_t a2p = Limc(Upa2(pk0, s.pk[0], s.pk[1], s.a[1], s.a[0], sigpk));
    const uint32_t a1p = Limd(Upa1(pk0, s.pk[0], s.a[0], sigpk), a2p);
    // Only the 5-bit rate has a choice of leak; the second nibble of the options makes it slower.
    const int leakShift = rate == 5 && (state.options >> 4 & 15) == kItuLeak ? 9 : 8;
    uint32_t bp[6];
    for (int j = 0; j < 6; ++j)
        bp[j] = Upb(leakShift, (dq >> 15) ^ (s.dq[j] >> 10), s.b[j], dq);

    // Signals a tone when the second coefficient lies below -11776.
    const uint32_t tdp = a2p >= 32768 && a2p < 53760 ? 1 : 0; // TONE
    // Uses the tone flag and slow scale factor from the previous sample, not the values just
    // computed.
    const bool tr = Trans(s.td, s.yl, dq);

    // FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA
    const uint32_t fi = uint32_t(tables.speedControl[i]);
    const uint32_t difa = ((fi << 9) + 8192 - s.dms) & 8191;
    const uint32_t dmsp = (((difa >> 12) != 0 ? (difa >> 5) + 3840 : difa >> 5) + s.dms) & 4095;
    const uint32_t difb = ((fi << 11) + 32768 - s.dml) & 32767;
    const uint32_t dmlp = (((difb >> 14) != 0 ? (difb >> 7) + 16128 : difb >> 7) + s.dml) & 16383;
    // Compares a short average (gain 1/32) with a long one (gain 1/128); the shift by 2 brings
    // them to the same scale.
    const uint32_t difc = ((dmsp << 2) + 32768 - dmlp) & 32767;
    const uint32_t difm = (difc >> 14) != 0 ? (32768 - difc) & 16383 : difc;
    // The control heads for 0, the slow factor, only while the scale is large enough, the averages
    // differ by less than an eighth and there is no tone. Otherwise it heads for 512.
    const uint32_t ax = y >= 1536 && difm < (dmlp >> 3) && tdp == 0 ? 0 : 1;
    const uint32_t difp = ((ax << 9) + 2048 - s.ap) & 2047;
    const uint32_t app = (((difp >> 10) != 0 ? (difp >> 4) + 896 : difp >> 4) + s.ap) & 1023;

    // The delays, with TRIGB clearing the predictor and the tone flag on a transition.
    s.sr[1] = s.sr[0];
    s.sr[0] = uint16_t(FloatB(sr));
    // The ranges overlap towards higher indices, so the copy must run from the back. It also has
    // to follow Upb, which reads the old signs.
    std::copy_backward(s.dq, s.dq + 5, s.dq + 6);
    s.dq[0] = uint16_t(FloatA(dq));
    s.pk[1] = s.pk[0];
    s.pk[0] = uint16_t(pk0);
    s.a[0] = tr ? 0 : uint16_t(a1p);
    s.a[1] = tr ? 0 : uint16_t(a2p);
    for (int j = 0; j < 6; ++j)
        s.b[j] = tr ? 0 : uint16_t(bp[j]);
    s.td = tr ? 0 : uint16_t(tdp);
    s.yu = uint16_t(yup);
    s.yl = ylp;
    s.dms = uint16_t(dmsp);
    s.dml = uint16_t(dmlp);
    // After a transition, 256 makes Lima return its full weight, so the next sample uses the fast
    // factor alone.
    s.ap = tr ? 256 : uint16_t(app);
}

} // namespace

// Sets only the fields whose starting value is not zero; the rest must already be cleared, as
// Configure does. 34816 is 544 with six fraction bits, so both scale factors start equal.
void Reset(Adpcm& adpcm)
{
    adpcm.yu = 544;
    adpcm.yl = 34816;
    std::fill(std::begin(adpcm.sr), std::end(adpcm.sr), 32);
    std::fill(std::begin(adpcm.dq), std::end(adpcm.dq), 32);
}

uint8_t G726_EncodeSample(G726_State& state, int16_t sample)
{
    const Adpcm& s = state.adpcm;
    const Estimate estimate = Accum(s);
    const uint32_t y = Mix(Lima(s.ap), s.yu, s.yl);
    const uint32_t sl = uint32_t(sample >> 2) & 16383;
    uint32_t ds = 0;
    const uint32_t dl = Log(Subta(sl, estimate.se), ds);
    const uint32_t dln = (dl + 4096 - (y >> 2)) & 4095; // SUBTB
    const uint32_t i = Quan(state.rate, dln, ds);
    // The encoder rebuilds the signal from its own code word exactly as the decoder does, so both
    // ends adapt alike without side information.
    const uint32_t dq = Reconstruct(state.rate, i, y);
    const uint32_t sr = AddToEstimate(dq, estimate.se); // ADDB
    Adapt(state, i, y, dq, sr, estimate.sez);
    return uint8_t(i);
}

int16_t G726_DecodeSample(G726_State& state, uint8_t code)
{
    const Adpcm& s = state.adpcm;
    const Estimate estimate = Accum(s);
    const uint32_t y = Mix(Lima(s.ap), s.yu, s.yl);
    // Stray high bits would index past the tables, so only the code word's own bits are kept.
    const uint32_t i = code & ((1u << state.rate) - 1);
    const uint32_t dq = Reconstruct(state.rate, i, y);
    const uint32_t sr = AddToEstimate(dq, estimate.se);
    Adapt(state, i, y, dq, sr, estimate.sez);
    // The signal is 16 bits wide and the sample has two bits more resolution: saturate rather than wrap.
    return int16_t(std::clamp(int32_t(int16_t(sr)) * 4, -32768, 32767));
}

} // namespace Korvel::AudioCodec::G726
