#include "PostFilter.h"
#include "FilterTables.h"

namespace Korvel::AudioCodec::G729 {

namespace {

constexpr Word16 kNumeratorWeight = 18022;
constexpr Word16 kDenominatorWeight = 22938;
constexpr int kResponseLength = 20;

/// A positive value as a normalised mantissa and a power of two: mantissa * 2^exponent.
struct Measure {
    Word16 mantissa = 0;
    Word16 exponent = 0;

    static Measure Of(Word32 x)
    {
        if (x <= 0)
            return {};
        const Word16 n = norm_l(x);
        return {extract_h(L_shl(x, n)), Word16(16 - n)};
    }

    bool operator<(const Measure& other) const
    {
        if (mantissa == 0 || other.mantissa == 0)
            return mantissa < other.mantissa;
        return exponent != other.exponent ? exponent < other.exponent : mantissa < other.mantissa;
    }
};

/// c^2 / e for c, e > 0.
Measure SquareOver(Word32 c, Word32 e)
{
    const Measure cm = Measure::Of(c), em = Measure::Of(e);
    // Halved, the normalised square stays below the normalised energy, as div_s needs.
    Measure out{div_s(shr(mult(cm.mantissa, cm.mantissa), 1), em.mantissa), Word16(2 * cm.exponent - em.exponent + 1)};
    const Word16 n = norm_s(out.mantissa);
    out.mantissa = shl(out.mantissa, n);
    out.exponent = sub(out.exponent, n);
    return out;
}

/// Sums of products over a subframe, with both sides shifted right by `shift` so that they cannot saturate.
Word32 Dot(const Word16* a, const Word16* b, int shift)
{
    Word32 sum = 0;
    for (int i = 0; i < kSubframe; ++i)
        sum = L_mac(sum, shr(a[i], shift), shr(b[i], shift));
    return sum;
}

/// The residual some eighths of a sample ago, and how well it predicts the present.
struct Echo {
    Subframe signal = {};
    Word32 correlation = 0;
    Word32 energy = 0;

    /// Whether this echo predicts better than `other`: a larger squared correlation over energy, if positive.
    bool Beats(const Echo& other) const
    {
        if (correlation <= 0 || energy <= 0)
            return false;
        if (other.correlation <= 0 || other.energy <= 0)
            return true;
        return SquareOver(other.correlation, other.energy) < SquareOver(correlation, energy);
    }
};

template <int Taps>
Echo EchoAt(const Word16* residual, int eighths, const Word16 (&filters)[7][Taps], int shift)
{
    const Word16* from = residual + (-eighths >> 3);
    const int phase = -eighths & 7;
    Echo echo;
    for (int i = 0; i < kSubframe; ++i) {
        if (phase == 0) {
            echo.signal[size_t(i)] = from[i];
            continue;
        }
        Word32 sum = 0;
        for (int j = 0; j < Taps; ++j)
            sum = L_mac(sum, filters[phase - 1][j], from[i + Taps / 2 - j]);
        echo.signal[size_t(i)] = round(sum);
    }
    echo.correlation = Dot(residual, echo.signal.data(), shift);
    echo.energy = Dot(echo.signal.data(), echo.signal.data(), shift);
    return echo;
}

void EmphasizeHarmonics(const Word16* residual, int delay, Subframe& out)
{
    // Sums over the subframe and the past it reaches are formed on the residual shifted right as far as keeps 40
    // products within 32 bits.
    Word16 largest = 0;
    for (const Word16* r = residual - (delay + 2) - 8; r < residual + kSubframe; ++r)
        largest = std::max(largest, abs_s(*r));
    const int shift = std::max(0, 3 - int(norm_s(largest)));
    int whole = delay - 1;
    for (int candidate : {delay, delay + 1})
        if (L_sub(Dot(residual, residual - candidate, shift), Dot(residual, residual - whole, shift)) > 0)
            whole = candidate;
    int eighths = 8 * whole;
    Echo best = EchoAt(residual, eighths, kShortInterpolation, shift);
    if (best.correlation <= 0)
        return;
    for (int candidate = 8 * whole - 7; candidate <= 8 * whole + 7; ++candidate) {
        if (const Echo echo = EchoAt(residual, candidate, kShortInterpolation, shift); echo.Beats(best)) {
            best = echo;
            eighths = candidate;
        }
    }
    // Less than 3 dB of prediction gain is no voiced sound: c^2 / e must reach half the residual's energy.
    Measure half = Measure::Of(Dot(residual, residual, shift));
    half.exponent = sub(half.exponent, 1);
    if (SquareOver(best.correlation, best.energy) < half)
        return;
    if (const Echo fine = EchoAt(residual, eighths, kLongInterpolation, shift); fine.Beats(best))
        best = fine;
    // The echo's weight g = min(c / e, 1); the residual keeps 1 / (1 + g / 2) of the sum, Q15.
    Word16 weight = kMax16;
    if (L_sub(best.correlation, best.energy) < 0) {
        const Word16 n = norm_l(best.energy);
        weight = div_s(extract_h(L_shl(best.correlation, n)), extract_h(L_shl(best.energy, n)));
    }
    const Word16 direct = div_s(16384, add(16384, shr(weight, 2)));
    const Word16 echoShare = add(sub(kMax16, direct), 1);
    for (int i = 0; i < kSubframe; ++i)
        out[size_t(i)] = round(L_mac(L_mult(direct, residual[i]), echoShare, best.signal[size_t(i)]));
}

/// The first reflection coefficient of the formant filter, from its impulse response: minus the normalised
/// correlation at lag 1 over the energy, 0 when it would not be below 1.
Word16 FirstReflection(const Word16* response)
{
    Word32 energy = 0;
    for (int i = 0; i < kResponseLength; ++i)
        energy = L_mac(energy, response[i], response[i]);
    const Word16 shift = norm_l(energy);
    const Word16 r0 = extract_h(L_shl(energy, shift));
    Word32 lag1 = 0;
    for (int i = 0; i + 1 < kResponseLength; ++i)
        lag1 = L_mac(lag1, response[i], response[i + 1]);
    const Word16 r1 = extract_h(L_shl(lag1, shift));
    if (sub(r0, abs_s(r1)) < 0)
        return 0;
    const Word16 k = div_s(abs_s(r1), r0);
    return r1 > 0 ? negate(k) : k;
}

/// Undoes the tilt of the formant filter, whose impulse response is given; `previous` came before `signal`:
/// (x + mu x(-1)) / (1 - |mu|), the divisor's reciprocal in Q11.
void CompensateTilt(const Word16* response, Word16 previous, Subframe& signal)
{
    const Word16 reflection = FirstReflection(response);
    const Word16 tilt = mult_r(reflection, reflection > 0 ? 6554 : 29491);
    const Word16 reciprocal = div_s(2048, sub(kMax16, abs_s(tilt)));
    for (Word16& sample : signal) {
        const Word32 sum = L_mac(L_deposit_h(sample), tilt, previous);
        previous = sample;
        sample = round(L_shl(Mpy_32_16(L_Extract(sum), reciprocal), 4));
    }
}

Word32 AbsoluteSum(const Word16* signal, int count)
{
    Word32 sum = 0;
    for (int i = 0; i < count; ++i)
        sum += abs_s(signal[i]);
    return sum;
}

} // namespace

Subframe PostFilter::Run(const Word16* speech, const Lpc& a, int delay)
{
    const Lpc numerator = Weighted(a, kNumeratorWeight);
    const Lpc denominator = Weighted(a, kDenominatorWeight);
    Word16* residual = &m_residual[kPastResidual];
    Residual(numerator, speech, residual);
    Subframe signal;
    std::copy_n(residual, kSubframe, signal.begin());
    if (delay != 0)
        EmphasizeHarmonics(residual, delay, signal);

    Word16 response[kResponseLength] = {};
    std::ranges::copy(numerator, response);
    FilterMemory rest = {};
    Synthesize(denominator, response, response, rest, kResponseLength);
    if (const Word16 gain = saturate(AbsoluteSum(response, kResponseLength) >> 2); gain > 1024) {
        for (Word16& sample : signal)
            sample = mult_r(sample, div_s(1024, gain));
    }
    const Word16 previous = m_memory.back();
    Synthesize(denominator, signal.data(), signal.data(), m_memory);
    CompensateTilt(response, previous, signal);
    ControlGain(speech, signal);
    std::shift_left(m_residual.begin(), m_residual.end(), kSubframe);
    return signal;
}

void PostFilter::ControlGain(const Word16* speech, Subframe& signal)
{
    // Each sample's gain moves 0.0125 of the way to the ratio of the unfiltered to the filtered subframe's absolute
    // sums: the step is that share of the ratio, Q14.
    constexpr Word16 kSmoothing = 32358; // 0.9875
    constexpr Word16 kShare = 410;       // 0.0125
    const Word32 wanted = AbsoluteSum(speech, kSubframe);
    const Word32 present = AbsoluteSum(signal.data(), kSubframe);
    if (wanted != 0 && present == 0) {
        m_gain = 0;
        return;
    }
    Word16 step = 0;
    if (wanted != 0) {
        const Word16 nw = norm_l(wanted), np = norm_l(present);
        Word16 w = extract_h(L_shl(wanted, nw));
        const Word16 p = extract_h(L_shl(present, np));
        // div_s takes a numerator no larger than the denominator.
        Word16 halved = 0;
        if (w > p) {
            w = shr(w, 1);
            halved = 1;
        }
        // mult gives the share of w / p in Q15; Q14 and the normalisations make the shift.
        const Word32 share = L_deposit_l(mult(div_s(w, p), kShare));
        step = saturate(L_shl(share, sub(add(halved, sub(np, nw)), 1)));
    }
    for (Word16& sample : signal) {
        m_gain = add(mult_r(m_gain, kSmoothing), step);
        sample = round(L_shl(L_mult(m_gain, sample), 1));
    }
}

} // namespace Korvel::AudioCodec::G729
