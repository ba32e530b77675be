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

/// Undoes the tilt of the formant filter, whose impulse response is given; `previous` came before `signal`.
void CompensateTilt(const Word16* response, Word16 previous, Subframe& signal)
{
    const int64_t energy = std::max<int64_t>(1, Dot(response, response, kResponseLength));
    const Word16 reflection = saturate(Word32(-(Dot(response, response + 1, kResponseLength - 1) << 15) / energy));
    const Word16 tilt = mult_r(reflection, reflection > 0 ? 6554 : 29491);
    for (Word16& sample : signal) {
        const int64_t sum = (int64_t(sample) << 15) + tilt * previous;
        previous = sample;
        sample = saturate(Word32(((sum << 15) / (32768 - abs_s(tilt)) + 0x4000) >> 15));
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
    constexpr Word16 kSmoothing = 32358; // 0.9875
    const int64_t wanted = AbsoluteSum(speech, kSubframe);
    const Word32 present = AbsoluteSum(signal.data(), kSubframe);
    if (wanted != 0 && present == 0) {
        m_gain = 0;
        return;
    }
    const Word16 step = wanted == 0 ? 0 : saturate(Word32((wanted * (32768 - kSmoothing) / present + 1) / 2));
    for (Word16& sample : signal) {
        m_gain = add(mult_r(m_gain, kSmoothing), step);
        sample = round(L_shl(L_mult(m_gain, sample), 1));
    }
}

} // namespace Korvel::AudioCodec::G729
