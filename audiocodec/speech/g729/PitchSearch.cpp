#include "PitchSearch.h"

namespace Korvel::AudioCodec::G729 {

namespace {

/// The interpolation filter of the normalised correlation, a Hamming-windowed sinc with a 3600 Hz cut-off in steps
/// of a third of a sample, zero from four samples on.
const std::array<Word16, 13>& CorrelationInterpolation()
{
    static const auto kFilter = Tabulate<13>([](double k) {
        if (k >= 12)
            return 0.0;
        const double t = 0.9 * M_PI * k / 3;
        return 32768 * 0.9 * (k == 0 ? 1 : std::sin(t) / t) * (0.54 + 0.46 * std::cos(M_PI * k / 12));
    });
    return kFilter;
}

/// The correlation at `thirds` (-2 to 2) of a sample from the lag at `c`, from the correlations at whole lags.
Word16 Interpolate3(const Word16* c, int thirds)
{
    if (thirds < 0) {
        thirds += 3;
        --c;
    }
    const auto& f = CorrelationInterpolation();
    Word32 sum = 0;
    for (int i = 0, k = 0; i < 4; ++i, k += 3) {
        sum = L_mac(sum, c[-i], f[size_t(thirds + k)]);
        sum = L_mac(sum, c[1 + i], f[size_t(3 - thirds + k)]);
    }
    return round(sum);
}

constexpr int kZoneOf(int lag)
{
    return std::min(lag / kSubframe, 3);
}

/// The delay in [shortest, longest] whose past signal correlates best with the present frame, the shortest of
/// equals, and that correlation over the square root of the past's energy.
struct SectionMaximum {
    int delay;
    Word16 score;
};

SectionMaximum LagMaximum(const Word16* signal, int longest, int shortest)
{
    Word32 best = kMin32;
    int delay = longest;
    for (int t = longest; t >= shortest; --t) {
        Word32 sum = 0;
        for (int i = 0; i < kFrame; ++i)
            sum = L_mac(sum, signal[i], signal[i - t]);
        if (L_sub(sum, best) >= 0) {
            best = sum;
            delay = t;
        }
    }
    Word32 energy = 0;
    for (int i = 0; i < kFrame; ++i)
        energy = L_mac(energy, signal[i - delay], signal[i - delay]);
    // The normalised correlation fits 16 bits.
    return {delay, extract_l(Mpy_32(L_Extract(best), L_Extract(Inv_sqrt(energy))))};
}

} // namespace

int OpenLoopPitch(const Word16* speech)
{
    // The weighted speech is scaled so that its sums neither saturate nor lose precision: down by 8 when its energy
    // saturates, up by 8 when it is below 2^20.
    std::array<Word16, kMaxDelay + kFrame> scaled;
    const Word16* past = speech - kMaxDelay;
    OverflowFlag flag;
    Word32 energy = 0;
    for (size_t i = 0; i < scaled.size(); ++i)
        energy = flag.L_mac(energy, past[i], past[i]);
    const int shift = flag.IsSet() ? -3 : L_sub(energy, 1048576) < 0 ? 3 : 0;
    for (size_t i = 0; i < scaled.size(); ++i)
        scaled[i] = shl(past[i], shift);
    const Word16* signal = scaled.data() + kMaxDelay;

    // Three sections, none holding a multiple of another's delay; a shorter delay is preferred unless the longer
    // one correlates clearly better (0.85 in Q15).
    constexpr Word16 kPreference = 27853;
    SectionMaximum best = LagMaximum(signal, kMaxDelay, 4 * kMinDelay);
    for (const SectionMaximum shorter :
         {LagMaximum(signal, 4 * kMinDelay - 1, 2 * kMinDelay), LagMaximum(signal, 2 * kMinDelay - 1, kMinDelay)}) {
        if (sub(mult(best.score, kPreference), shorter.score) < 0)
            best = shorter;
    }
    return best.delay;
}

DelayRange FirstSubframeRange(int openLoop)
{
    const int shortest = std::max(openLoop - 3, kMinDelay);
    return shortest + 6 > kMaxDelay ? DelayRange{kMaxDelay - 6, kMaxDelay} : DelayRange{shortest, shortest + 6};
}

DelayRange SecondSubframeRange(int firstDelay)
{
    const int shortest = std::max(firstDelay - 5, kMinDelay);
    return shortest + 9 > kMaxDelay ? DelayRange{kMaxDelay - 9, kMaxDelay} : DelayRange{shortest, shortest + 9};
}

PitchDelay ClosedLoopPitch(const Word16* excitation, const Subframe& target, const Subframe& response, DelayRange range,
                           bool firstSubframe)
{
    // Normalised correlations at whole delays, four beyond the range on each side for the interpolation.
    const int from = range.shortest - 4, to = range.longest + 4;
    std::array<Word16, kSubframe> correlation;
    // The past excitation at delay `from` through the filter, then one sample further back for each next delay.
    // When its energy would reach 2^26 it is kept at a quarter, in which the following delays are formed too.
    Subframe filtered;
    const Word16* past = excitation - from;
    for (int n = 0; n < kSubframe; ++n) {
        Word32 sum = 0;
        for (int i = 0; i <= n; ++i)
            sum = L_mac(sum, past[i], response[size_t(n - i)]);
        filtered[size_t(n)] = extract_h(L_shl(sum, 3));
    }
    Word32 energy = 0;
    for (Word16 sample : filtered)
        energy = L_mac(energy, sample, sample);
    const bool quarter = L_sub(energy, 67108864) > 0;
    if (quarter)
        for (Word16& sample : filtered)
            sample = shr(sample, 2);
    const int responseShift = quarter ? 1 : 3;
    for (int t = from; t <= to; ++t) {
        Word32 e = 0, c = 0;
        for (int n = 0; n < kSubframe; ++n) {
            e = L_mac(e, filtered[size_t(n)], filtered[size_t(n)]);
            c = L_mac(c, target[size_t(n)], filtered[size_t(n)]);
        }
        correlation[size_t(t - from)] = extract_h(L_shl(Mpy_32(L_Extract(c), L_Extract(Inv_sqrt(e))), 16));
        if (t == to)
            break;
        const Word16 front = excitation[-t - 1];
        for (int n = kSubframe - 1; n > 0; --n)
            filtered[size_t(n)] =
                add(extract_h(L_shl(L_mult(front, response[size_t(n)]), responseShift)), filtered[size_t(n - 1)]);
        filtered[0] = shr(front, quarter ? 2 : 0);
    }
    // correlation[0] is delay `from`; a pointer rebased to delay 0 would lie outside the array.
    const auto c = [&](int t) { return correlation[size_t(t - from)]; };
    int delay = range.shortest;
    for (int t = range.shortest + 1; t <= range.longest; ++t)
        if (c(t) >= c(delay))
            delay = t;
    if (firstSubframe && delay > 84)
        return {delay, 0};
    const Word16* at = correlation.data() + (delay - from);
    int thirds = -2;
    Word16 best = Interpolate3(at, -2);
    for (int i = -1; i <= 2; ++i) {
        if (const Word16 v = Interpolate3(at, i); v > best) {
            best = v;
            thirds = i;
        }
    }
    if (thirds == -2)
        return {delay - 1, 1};
    if (thirds == 2)
        return {delay + 1, -1};
    return {delay, thirds};
}

unsigned EncodeAbsoluteDelay(PitchDelay delay)
{
    return unsigned(delay.whole <= 85 ? 3 * delay.whole - 58 + delay.thirds : delay.whole + 112);
}

unsigned EncodeRelativeDelay(PitchDelay delay, DelayRange range)
{
    return unsigned(3 * (delay.whole - range.shortest) + 2 + delay.thirds);
}

Correlation PitchCorrelation(const Subframe& target, const Subframe& filtered, bool ofTarget)
{
    // The energy starts from 1, so that it is never 0.
    const Word16* a = ofTarget ? target.data() : filtered.data();
    const Word32 start = ofTarget ? 0 : 1;
    OverflowFlag flag;
    Word32 sum = start;
    for (int i = 0; i < kSubframe; ++i)
        sum = flag.L_mac(sum, a[i], filtered[size_t(i)]);
    Word16 lowered = 0;
    if (flag.IsSet()) {
        sum = start;
        for (int i = 0; i < kSubframe; ++i)
            sum = L_mac(sum, ofTarget ? a[i] : shr(a[i], 2), shr(filtered[size_t(i)], 2));
        lowered = ofTarget ? 2 : 4;
    }
    const Word16 n = norm_l(sum);
    return {round(L_shl(sum, n)), sub(n, lowered)};
}

Word16 PitchGain(const Subframe& target, const Subframe& filtered)
{
    constexpr Word16 kLargestGain = 19661; // 1.2 in Q14
    const Correlation energy = PitchCorrelation(target, filtered, false);
    const Correlation correlation = PitchCorrelation(target, filtered, true);
    if (correlation.value <= 0)
        return 0;
    // Halved, the correlation's normalised value stays below the energy's, as div_s needs.
    const Word16 gain = shr(div_s(shr(correlation.value, 1), energy.value), sub(correlation.exponent, energy.exponent));
    return std::min(gain, kLargestGain);
}

bool Taming::Needed(PitchDelay delay) const
{
    constexpr Word32 kLimit = 983040000; // 60000 in Q14
    const int lag = delay.whole + (delay.thirds > 0);
    const int first = kZoneOf(std::max(lag - kSubframe - 10, 0));
    const int last = kZoneOf(lag + 8);
    return *std::max_element(m_error.begin() + first, m_error.begin() + last + 1) > kLimit;
}

void Taming::Update(Word16 pitchGain, int delay)
{
    const auto grown = [&](Word32 error) { return L_add(0x4000, L_shl(Mpy_32_16(L_Extract(error), pitchGain), 1)); };
    Word32 worst = -1;
    if (delay < kSubframe) {
        const Word32 once = grown(m_error[0]);
        worst = std::max(once, grown(once));
    } else {
        for (int zone = kZoneOf(delay - kSubframe); zone <= kZoneOf(delay - 1); ++zone)
            worst = std::max(worst, grown(m_error[zone]));
    }
    std::shift_right(m_error.begin(), m_error.end(), 1);
    m_error[0] = worst;
}

} // namespace Korvel::AudioCodec::G729
