/*
 * Computes two decoder-side filters in saturating fixed-point arithmetic. Find correlates an
 * excitation subframe with stretches before and after it and hands the better side to Weigh, whose
 * two gains Run then applies. The speech filter works in place: Shape measures the input energy
 * before overwriting the samples, and ScaleGain compares it with the result. Filter memories,
 * smoothed reflection and gain carry over between calls, so one FormantPostFilter must see one
 * stream's subframes in order.
 */
#include "PostFilter.h"
#include "FilterTables.h"

namespace Korvel::AudioCodec::G7231 {

namespace {

constexpr int kSearch = 3;
constexpr Word16 kTiltFactor = -0x4000;

const Word16* SubframeStart(const FrameExcitation& x, int subframe)
{
    return &x[kPitchMax + subframe * kSubframe];
}

Word32 Correlate(const Word16* a, const Word16* b)
{
    Word32 acc = 0;
    for (int j = 0; j < kSubframe; ++j)
        acc = L_mac(acc, a[j], b[j]);
    return acc;
}

/// The lag near `lag` in the past (negative result) or in the future (positive) that best matches the subframe.
int BestLag(const FrameExcitation& x, int lag, int subframe, bool forward)
{
    // Without this cap, lag + 3 could pass kPitchMax, and subframe 0 would read before the start
    // of the array.
    lag = std::min(lag, kPitchMax - kSearch);
    const Word16* start = SubframeStart(x, subframe);
    // Starting from 0 admits positive correlations only; a returned 0 tells Find that this side
    // has no match.
    Word32 best = 0;
    int index = 0;
    for (int i = lag - kSearch; i <= lag + kSearch; ++i) {
        Word32 acc = 0;
        // A future match must end inside the frame: subframe 2 can look ahead by at most 60
        // samples, and subframe 3 not at all.
        if (!forward)
            acc = Correlate(start, start - i);
        else if (subframe * kSubframe + kSubframe + i <= kFrame)
            acc = Correlate(start, start + i);
        if (acc > best) {
            best = acc;
            index = forward ? i : -i;
        }
    }
    return index;
}

PitchPostFilter Weigh(int lag, Word16 energy, Word16 cross, Word16 lagEnergy, Rate rate)
{
    PitchPostFilter filter;
    filter.lag = lag;
    const Word16 weight = kPitchPostFilterWeight[int(rate)];
    // The tap is used only where cross squared exceeds a quarter of the energies' product: with
    // both energies at 0x4000, cross must be above 0x2000.
    if (L_mult(cross, cross) > L_shr(L_mult(energy, lagEnergy), 2)) {
        filter.tapGain = cross >= lagEnergy ? weight : mult(div_s(cross, lagEnergy), weight);
        // Builds half the energy of x + g * x_lag, that is E/2 + g * C + g * g * L/2. `half` below
        // carries the same factor, so their ratio is unaffected.
        Word32 acc = L_mac(L_shr(L_deposit_h(energy), 1), cross, filter.tapGain);
        acc = L_add(acc, L_shr(L_mult(lagEnergy, mult(filter.tapGain, filter.tapGain)), 1));
        const Word16 filtered = round(acc);
        const Word32 half = L_shr(L_deposit_h(energy), 1);
        const Word16 ratio = half >= L_deposit_h(filtered) ? 0x7FFF : div_l(half, filtered, kDecoderDivision);
        filter.gain = SquareRoot(L_deposit_h(ratio));
    } else {
        filter.tapGain = 0;
        filter.gain = 0x7FFF;
    }
    filter.tapGain = mult(filter.tapGain, filter.gain);
    return filter;
}

} // namespace

PitchPostFilter PitchPostFilter::Find(const FrameExcitation& x, int lag, int subframe, Rate rate)
{
    const int back = BestLag(x, lag, subframe, false);
    const int ahead = BestLag(x, lag, subframe, true);
    if (back == 0 && ahead == 0)
        return {};

    const Word16* start = SubframeStart(x, subframe);
    Word32 sums[5] = {Correlate(start, start), 0, 0, 0, 0};
    if (back != 0) {
        sums[1] = Correlate(start, start + back);
        sums[2] = Correlate(start + back, start + back);
    }
    if (ahead != 0) {
        sums[3] = Correlate(start, start + ahead);
        sums[4] = Correlate(start + ahead, start + ahead);
    }
    Word32 largest = 0;
    for (Word32 s : sums)
        largest = std::max(largest, s);
    // One shift for all five sums preserves their ratios, on which Weigh and the choice of side
    // depend.
    const Word16 shift = norm_l(largest);
    Word16 s[5];
    for (int i = 0; i < 5; ++i)
        s[i] = extract_h(L_shl(sums[i], shift));

    if (ahead == 0)
        return Weigh(back, s[0], s[1], s[2], rate);
    if (back == 0)
        return Weigh(ahead, s[0], s[3], s[4], rate);
    // Compares correlation squared over lagged energy, cross-multiplied to avoid dividing; a tie
    // goes to the future side.
    if (L_mult(mult_r(s[1], s[1]), s[4]) > L_mult(mult_r(s[3], s[3]), s[2]))
        return Weigh(back, s[0], s[1], s[2], rate);
    return Weigh(ahead, s[0], s[3], s[4], rate);
}

void PitchPostFilter::Run(const FrameExcitation& x, int subframe, Word16* out) const
{
    const Word16* start = SubframeStart(x, subframe);
    for (int i = 0; i < kSubframe; ++i)
        out[i] = round(L_mac(L_mult(start[i], gain), start[i + lag], tapGain));
}

void FormantPostFilter::Run(Word16* speech, const Lpc& lpc)
{
    ScaleGain(speech, Shape(speech, lpc));
}

/// Returns the input's energy, scaled for the gain unit.
Word32 FormantPostFilter::Shape(Word16* speech, const Lpc& lpc)
{
    Lpc zeros, poles;
    for (int i = 0; i < kOrder; ++i) {
        zeros[i] = mult_r(lpc[i], kFormantPostFilter[0][i]);
        poles[i] = mult_r(lpc[i], kFormantPostFilter[1][i]);
    }

    Subframe normalised;
    std::copy_n(speech, kSubframe, normalised.begin());
    const Word16 shift = Normalize(normalised);
    Word32 r1 = 0;
    Word32 r0 = L_mult(normalised[0], normalised[0]);
    for (int i = 1; i < kSubframe; ++i) {
        r1 = L_mac(r1, normalised[i], normalised[i - 1]);
        r0 = L_mac(r0, normalised[i], normalised[i]);
    }
    // Undoes the normalisation, which the products squared, and divides by 16 to match ScaleGain,
    // where samples are shifted right by 2 before squaring.
    const Word32 energy = L_shr(r0, 2 * shift + 4);

    Word16 reflection = 0;
    if (extract_h(r0) != 0) {
        r1 = L_shr(r1, 1);
        reflection = div_l(L_abs(r1), extract_h(r0), kDecoderDivision);
        if (r1 < 0)
            reflection = negate(reflection);
    }
    // Three quarters of the old value plus a quarter of the new: 0 followed by 0x4000 gives
    // 0x1000.
    m_reflection = round(L_mac(L_msu(L_deposit_h(m_reflection), m_reflection, 0x2000), reflection, 0x2000));
    const Word16 tilt = Word16(mult(m_reflection, kTiltFactor) & 0xFFFC);

    for (int i = 0; i < kSubframe; ++i) {
        Word32 acc = L_shr(L_deposit_h(speech[i]), 2);
        for (int j = 0; j < kOrder; ++j)
            acc = L_msu(acc, m_zeros[j], zeros[j]);
        std::copy_backward(m_zeros.begin(), m_zeros.end() - 1, m_zeros.end());
        m_zeros[0] = speech[i];
        for (int j = 0; j < kOrder; ++j)
            acc = L_mac(acc, m_poles[j], poles[j]);
        std::copy_backward(m_poles.begin(), m_poles.end() - 1, m_poles.end());
        acc = L_shl(acc, 2);
        m_poles[0] = round(acc);
        // m_poles has already been shifted, so entry 1 is the previous output before tilt; the
        // tilt term stays outside the recursion.
        speech[i] = round(L_mac(acc, m_poles[1], tilt));
    }
    return energy;
}

void FormantPostFilter::ScaleGain(Word16* speech, Word32 inputEnergy)
{
    Word32 outputEnergy = 0;
    for (int i = 0; i < kSubframe; ++i) {
        const Word16 x = shr(speech[i], 2);
        outputEnergy = L_mac(outputEnergy, x, x);
    }

    Word16 target = 0x1000;
    if (outputEnergy != 0 && inputEnergy != 0) {
        const Word16 outShift = norm_l(outputEnergy);
        outputEnergy = L_shl(outputEnergy, outShift);
        const Word16 inShift = norm_l(inputEnergy);
        const Word32 in = L_shr(L_shl(inputEnergy, inShift), 1);
        // For equal energies the quotient is one half and the shift 5, giving 1/64; its root, 1/8,
        // is 0x1000, the same as the default target.
        const Word16 shift = std::max<Word16>(0, sub(6, add(sub(outShift, inShift), 1)));
        const Word16 ratio = div_l(in, extract_h(outputEnergy), kDecoderDivision);
        target = SquareRoot(L_shr(L_deposit_h(ratio), shift));
    }

    for (int i = 0; i < kSubframe; ++i) {
        m_gain = round(L_mac(L_msu(L_deposit_h(m_gain), m_gain, 0x0800), target, 0x0800));
        // At m_gain 0x1000 the added sixteenth makes 0x1100, and with the final shift a sample of
        // 1000 leaves as 2125.
        const Word16 gain = add(m_gain, shr(m_gain, 4));
        speech[i] = round(L_shl(L_mult(speech[i], gain), 4));
    }
}

} // namespace Korvel::AudioCodec::G7231
