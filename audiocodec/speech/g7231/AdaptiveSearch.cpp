#include "Search.h"

namespace Korvel::AudioCodec::G7231 {

namespace {

constexpr int kZone = 30;
constexpr int kZones = 5;
constexpr Word32 kErrorAtStart = 4;
constexpr Word32 kErrorLimit = 0x40000000;
constexpr int kTamingStepShift = 23;
constexpr int kSmallTable = 85;
constexpr int kLargeTable = 170;

int ZoneOf(int delay)
{
    return std::clamp((delay - 1) / kZone, 0, kZones - 1);
}

/// The gain of a five-tap predictor at DC, the sum of its taps, in Q13: how much an error in the past excitation
/// grows in one pass through the pitch loop.
Word16 LoopGain(const int16_t* taps)
{
    Word16 sum = 0;
    for (int j = 0; j < kPitchTaps; ++j)
        sum = add(sum, shr(taps[j], 1));
    return sum;
}

constexpr int kProducts = 20;

/// For one lag: the target's correlation with each tap's filtered excitation, the energies and the cross
/// correlations of the filtered excitations, in the order of the gain table's columns 0-4, 5-9 and 10-19 (with
/// the factors 2 of the quadratic form folded in).
std::array<Word32, kProducts> LagCorrelations(const SubframeSearch& s, int lag)
{
    const auto repeated = Repeat(s.past + kPitchMax, lag);
    constexpr int last = kPitchTaps - 1;
    Word16 filtered[kPitchTaps][kSubframe];
    for (int i = 0; i < kSubframe; ++i) {
        Word32 acc = 0;
        for (int j = 0; j <= i; ++j)
            acc = L_mac(acc, repeated[last + j], s.impulse[i - j]);
        filtered[last][i] = round(acc);
    }
    // Each earlier tap's sequence is the later one delayed by a sample, with a new first sample.
    for (int t = last - 1; t >= 0; --t) {
        filtered[t][0] = mult_r(repeated[t], 0x2000);
        for (int j = 1; j < kSubframe; ++j)
            filtered[t][j] = round(L_mac(L_deposit_h(filtered[t + 1][j - 1]), repeated[t], s.impulse[j]));
    }
    std::array<Word32, kProducts> out;
    int n = 0;
    auto halvedSum = [](const Word16* a, const Word16* b) {
        Word32 acc = 0;
        for (int j = 0; j < kSubframe; ++j)
            acc = L_add(acc, L_shr(L_mult(a[j], b[j]), 1));
        return acc;
    };
    for (int t = 0; t < kPitchTaps; ++t)
        out[n++] = L_shl(halvedSum(s.target.data(), filtered[t]), 1);
    for (int t = 0; t < kPitchTaps; ++t) {
        Word32 acc = 0;
        for (int j = 0; j < kSubframe; ++j)
            acc = L_mac(acc, filtered[t][j], filtered[t][j]);
        out[n++] = acc;
    }
    for (int t = 1; t < kPitchTaps; ++t)
        for (int u = 0; u < t; ++u)
            out[n++] = L_shl(halvedSum(filtered[t], filtered[u]), 2);
    return out;
}

int TableSize(Rate rate, int lag)
{
    return rate == Rate::High && lag < kShortLag ? kSmallTable : kLargeTable;
}

} // namespace

int Taming::UsableGains(int low, int high, bool sineLike, int tableSize) const
{
    const Word32 largest = LargestError(std::max(1, low - kSubframe + 1 - kPitchTaps / 2), high + kPitchTaps / 2);
    int steps = 0;
    if (largest <= kErrorLimit && !sineLike)
        steps = int((kErrorLimit - largest) >> kTamingStepShift);
    return tableSize == kSmallTable ? std::min(kSmallTable, 51 + 4 * steps) : std::min(kLargeTable, 93 + 8 * steps);
}

Word32 Taming::LargestError(int nearest, int farthest) const
{
    Word32 largest = -1;
    for (int z = ZoneOf(nearest); z <= ZoneOf(farthest); ++z)
        largest = std::max(largest, m_errors[z]);
    return largest;
}

void Taming::Update(int lag, const int16_t* gainRow)
{
    const Word16 gain = LoopGain(gainRow);
    auto grow = [gain](Word32 error) { return L_add(kErrorAtStart, L_shl(L_mls(error, gain), 2)); };
    const int half = kSubframe / 2;
    // Each half of the subframe repeats the zone that the lag points into and the one before it, its second half
    // one zone nearer; a lag that ends a zone points into one zone for each half.
    Word32 older;
    Word32 newer;
    const int zone = ZoneOf(lag);
    if (lag <= half) {
        older = newer = grow(m_errors[0]);
    } else if (lag == kZone * (zone + 1)) {
        newer = grow(m_errors[zone - 1]);
        older = grow(m_errors[zone]);
    } else if (zone == 1) {
        newer = older = std::max(grow(m_errors[0]), grow(m_errors[1]));
    } else {
        const Word32 middle = grow(m_errors[zone - 1]);
        newer = std::max(grow(m_errors[zone - 2]), middle);
        older = std::max(grow(m_errors[zone]), middle);
    }
    for (int z = kZones - 1; z >= 2; --z)
        m_errors[z] = m_errors[z - 2];
    m_errors[1] = older;
    m_errors[0] = newer;
}

Subframe SearchAdaptive(const SubframeSearch& s, G723_FrameParams& frame, const Taming& taming, bool sineLike)
{
    const int half = s.subframe / 2;
    const bool even = s.subframe % 2 == 0;
    SubframeParams& sub = frame.subframes[s.subframe];
    int lag = frame.lags[half];
    if (even)
        lag = std::min(std::max(lag, kPitchMin + 1), kPitchMax - 5);
    const int candidates = even ? 3 : 4;

    // The correlations of all candidate lags share one normalisation.
    std::array<std::array<Word32, kProducts>, 4> wide;
    Word32 largest = 0;
    for (int k = 0; k < candidates; ++k) {
        wide[k] = LagCorrelations(s, lag - 1 + k);
        for (Word32 x : wide[k])
            largest = std::max(largest, L_abs(x));
    }
    const Word16 exp = norm_l(largest);

    const int smallUsable = taming.UsableGains(lag - 1, lag - 2 + candidates, sineLike, kSmallTable);
    const int largeUsable = taming.UsableGains(lag - 1, lag - 2 + candidates, sineLike, kLargeTable);
    Word32 bestScore = 0;
    int bestOffset = 1;
    int bestGain = 0;
    for (int k = 0; k < candidates; ++k) {
        Word16 narrow[kProducts];
        for (int i = 0; i < kProducts; ++i)
            narrow[i] = round(L_shl(wide[k][i], exp));
        const int tableLag = even ? lag - 1 + k : lag;
        const bool small = TableSize(s.rate, tableLag) == kSmallTable;
        const int usable = small ? smallUsable : largeUsable;
        for (int g = 0; g < usable; ++g) {
            const int16_t* row = PitchGainRow(s.rate, tableLag, g);
            Word32 score = 0;
            for (int i = 0; i < kProducts; ++i)
                score = L_add(score, L_shr(L_mult(narrow[i], row[i]), 1));
            if (score > bestScore) {
                bestScore = score;
                bestOffset = k;
                bestGain = g;
            }
        }
    }
    if (even) {
        frame.lags[half] = Word16(lag - 1 + bestOffset);
        sub.lagOffset = 1;
    } else {
        sub.lagOffset = Word16(bestOffset);
    }
    sub.adaptiveGain = Word16(bestGain);

    const Subframe adaptive = AdaptiveContribution(s.past, s.rate, frame.lags[half], sub.lagOffset, sub.adaptiveGain);
    Subframe left;
    for (int i = 0; i < kSubframe; ++i) {
        Word32 acc = L_shr(L_deposit_h(s.target[i]), 1);
        for (int j = 0; j <= i; ++j)
            acc = L_msu(acc, adaptive[j], s.impulse[i - j]);
        left[i] = round(L_shl(acc, 1));
    }
    return left;
}

} // namespace Korvel::AudioCodec::G7231
