#include "PitchSearch.h"

namespace Korvel::AudioCodec::G729 {

namespace {

int64_t Dot(const Word16* a, const Word16* b, int count)
{
    int64_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

/// The correlation divided by the square root of the energy, Q16.
int64_t Normalized(int64_t correlation, int64_t energy)
{
    const auto root = __int128(std::max<uint64_t>(1, SquareRoot(uint64_t(std::max<int64_t>(energy, 1)))));
    constexpr __int128 kLimit = __int128(1) << 40;
    return int64_t(std::clamp<__int128>(__int128(correlation) * 65536 / root, -kLimit, kLimit));
}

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
int64_t Interpolate3(const int64_t* c, int thirds)
{
    if (thirds < 0) {
        thirds += 3;
        --c;
    }
    const auto& f = CorrelationInterpolation();
    int64_t sum = 0;
    for (int i = 0, k = 0; i < 4; ++i, k += 3)
        sum += c[-i] * f[thirds + k] + c[1 + i] * f[3 - thirds + k];
    return sum;
}

constexpr int kZoneOf(int lag)
{
    return std::min(lag / kSubframe, 3);
}

} // namespace

int OpenLoopPitch(const Word16* speech)
{
    constexpr int kSections[3][2] = {{80, 143}, {40, 79}, {20, 39}};
    int bestDelay[3];
    int64_t bestScore[3];
    for (int s = 0; s < 3; ++s) {
        int64_t best = INT64_MIN;
        int delay = kSections[s][0];
        for (int t = kSections[s][0]; t <= kSections[s][1]; ++t) {
            if (const int64_t c = Dot(speech, speech - t, kFrame); c >= best) {
                best = c;
                delay = t;
            }
        }
        bestDelay[s] = delay;
        bestScore[s] = Normalized(best, Dot(speech - delay, speech - delay, kFrame));
    }
    // A shorter delay wins unless the longer one correlates clearly better: this avoids choosing multiples.
    int delay = bestDelay[0];
    int64_t score = bestScore[0];
    for (int s = 1; s < 3; ++s) {
        if (score * 27853 >> 15 < bestScore[s]) {
            delay = bestDelay[s];
            score = bestScore[s];
        }
    }
    return delay;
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
    int64_t correlation[kSubframe];
    int64_t filtered[kSubframe];
    for (int t = from; t <= to; ++t) {
        const Word16* past = excitation - t;
        if (t == from) {
            for (int n = 0; n < kSubframe; ++n) {
                int64_t sum = 0;
                for (int i = 0; i <= n; ++i)
                    sum += past[i] * response[n - i];
                filtered[n] = sum >> 12;
            }
        } else {
            // One more sample in front: the filtered signal shifts by one.
            for (int n = kSubframe - 1; n > 0; --n)
                filtered[n] = filtered[n - 1] + (past[0] * response[n] >> 12);
            filtered[0] = past[0] * response[0] >> 12;
        }
        int64_t c = 0, e = 0;
        for (int n = 0; n < kSubframe; ++n) {
            c += target[n] * filtered[n];
            e += filtered[n] * filtered[n];
        }
        correlation[t - from] = Normalized(c, e);
    }
    // correlation[0] is delay `from`; a pointer rebased to delay 0 would lie outside the array.
    const auto c = [&](int t) { return correlation[t - from]; };
    int delay = range.shortest;
    for (int t = range.shortest + 1; t <= range.longest; ++t)
        if (c(t) >= c(delay))
            delay = t;
    if (firstSubframe && delay > 84)
        return {delay, 0};
    int thirds = -2;
    int64_t best = Interpolate3(correlation + (delay - from), -2);
    for (int i = -1; i <= 2; ++i) {
        if (const int64_t v = Interpolate3(correlation + (delay - from), i); v > best) {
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
