#include "PostFilter.h"
#include "FilterTables.h"

namespace Korvel::AudioCodec::G729 {

namespace {

constexpr Word16 kNumeratorWeight = 18022;
constexpr Word16 kDenominatorWeight = 22938;
constexpr int kResponseLength = 20;

int64_t Dot(const Word16* a, const Word16* b, int count = kSubframe)
{
    int64_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

/// The residual some eighths of a sample ago, and how well it predicts the present.
struct Echo {
    Subframe signal = {};
    int64_t correlation = 0;
    int64_t energy = 0;

    /// Whether this echo predicts better than `other`: a larger squared correlation over energy, if positive.
    bool Beats(const Echo& other) const
    {
        if (correlation <= 0)
            return false;
        if (other.correlation <= 0)
            return true;
        return __int128(correlation) * correlation * other.energy >
               __int128(other.correlation) * other.correlation * energy;
    }
};

template <int Taps>
Echo EchoAt(const Word16* residual, int eighths, const Word16 (&filters)[7][Taps])
{
    const Word16* from = residual + (-eighths >> 3);
    const int phase = -eighths & 7;
    Echo echo;
    for (int i = 0; i < kSubframe; ++i) {
        int64_t sum = 0x4000;
        for (int j = 0; phase > 0 && j < Taps; ++j)
            sum += filters[phase - 1][j] * from[i + Taps / 2 - j];
        echo.signal[i] = phase > 0 ? saturate(Word32(sum >> 15)) : from[i];
    }
    echo.correlation = Dot(residual, echo.signal.data());
    echo.energy = Dot(echo.signal.data(), echo.signal.data());
    return echo;
}

void EmphasizeHarmonics(const Word16* residual, int delay, Subframe& out)
{
    int whole = delay - 1;
    for (int candidate : {delay, delay + 1})
        if (Dot(residual, residual - candidate) > Dot(residual, residual - whole))
            whole = candidate;
    int eighths = 8 * whole;
    Echo best = EchoAt(residual, eighths, kShortInterpolation);
    if (best.correlation <= 0)
        return;
    for (int candidate = 8 * whole - 7; candidate <= 8 * whole + 7; ++candidate) {
        if (const Echo echo = EchoAt(residual, candidate, kShortInterpolation); echo.Beats(best)) {
            best = echo;
            eighths = candidate;
        }
    }
    // Less than 3 dB of prediction gain is no voiced sound.
    if (2 * __int128(best.correlation) * best.correlation < __int128(best.energy) * Dot(residual, residual))
        return;
    if (const Echo fine = EchoAt(residual, eighths, kLongInterpolation); fine.Beats(best))
        best = fine;
    const auto direct = Word16(
        std::min<int64_t>((best.energy << 16) / (2 * best.energy + std::min(best.correlation, best.energy)), kMax16));
    for (int i = 0; i < kSubframe; ++i)
        out[i] = round(L_mac(L_mult(direct, residual[i]), Word16(32768 - direct), best.signal[i]));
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
