#include "Search.h"

namespace Korvel::AudioCodec::G7231 {

namespace {

using Wide = __int128;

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

/// The worst-case amplitude gain of a five-tap predictor: the sum of its taps' magnitudes, in Q13. This bounds
/// how much an error in the past excitation can grow in one pass through the pitch loop.
Word16 WorstCaseGain(const int16_t* taps)
{
    int sum = 0;
    for (int j = 0; j < kPitchTaps; ++j)
        sum += std::abs(taps[j]);
    return saturate(sum >> 1);
}

int64_t Dot(const Word32* a, const Word32* b)
{
    int64_t sum = 0;
    for (int i = 0; i < kSubframe; ++i)
        sum += int64_t(a[i]) * b[i];
    return sum;
}

Filtered Widen(const Subframe& x)
{
    Filtered out;
    std::copy(x.begin(), x.end(), out.begin());
    return out;
}

struct AdaptiveCandidate {
    Wide score = -1;
    int lag = 0;
    int gainIndex = 0;
};

/// The best gain entry for one lag: it maximises 2 sum b_j c_j - sum b_j b_k R_jk with taps b in Q14, which
/// minimises the weighted error of the filtered prediction.
void TryLag(const SubframeSearch& s, int lag, int tableLag, int usable, AdaptiveCandidate& best)
{
    const auto repeated = Repeat(s.past + kPitchMax, lag);
    Filtered filtered[kPitchTaps];
    for (int j = 0; j < kPitchTaps; ++j)
        filtered[j] = FilterThrough(s.impulse, &repeated[j]);
    const Filtered target = Widen(s.target);
    int64_t cross[kPitchTaps];
    int64_t corr[kPitchTaps][kPitchTaps];
    for (int j = 0; j < kPitchTaps; ++j) {
        cross[j] = Dot(target.data(), filtered[j].data());
        for (int k = j; k < kPitchTaps; ++k)
            corr[j][k] = corr[k][j] = Dot(filtered[j].data(), filtered[k].data());
    }
    for (int g = 0; g < usable; ++g) {
        const int16_t* taps = PitchGainRow(s.rate, tableLag, g);
        Wide score = 0;
        for (int j = 0; j < kPitchTaps; ++j) {
            score += Wide(2 * 16384) * taps[j] * cross[j];
            for (int k = 0; k < kPitchTaps; ++k)
                score -= Wide(taps[j]) * taps[k] * corr[j][k];
        }
        if (score > best.score) {
            best.score = score;
            best.lag = lag;
            best.gainIndex = g;
        }
    }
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
    const Word16 gain = WorstCaseGain(gainRow);
    auto grow = [gain](Word32 error) { return L_add(kErrorAtStart, L_shl(L_mls(error, gain), 2)); };
    const int half = kSubframe / 2;
    Word32 older;
    Word32 newer;
    if (lag <= half) {
        older = newer = grow(m_errors[0]);
    } else {
        // The first half of the subframe repeats delays lag - 31 .. lag + 2 back from its start, the second half
        // delays lag - 61 .. lag - 28, which may reach into the first half itself.
        older = grow(LargestError(std::max(1, lag - (half - 1) - kPitchTaps / 2), lag + kPitchTaps / 2));
        const int nearest = lag - (kSubframe - 1) - kPitchTaps / 2;
        Word32 reach = LargestError(std::max(1, nearest), std::max(1, lag - half + kPitchTaps / 2));
        if (nearest < 1)
            reach = std::max(reach, older);
        newer = grow(reach);
    }
    for (int z = kZones - 1; z >= 2; --z)
        m_errors[z] = m_errors[z - 2];
    m_errors[1] = older;
    m_errors[0] = newer;
}

Subframe SearchAdaptive(const SubframeSearch& s, G723_FrameParams& frame, const Taming& taming, bool sineLike)
{
    const int half = s.subframe / 2;
    SubframeParams& sub = frame.subframes[s.subframe];
    AdaptiveCandidate best;
    if (s.subframe % 2 == 0) {
        const int lag = std::min(std::max(frame.lags[half], Word16(kPitchMin + 1)), Word16(kPitchMax - 5));
        for (int candidate = lag - 1; candidate <= lag + 1; ++candidate) {
            const int size = TableSize(s.rate, candidate);
            TryLag(s, candidate, candidate, taming.UsableGains(candidate, candidate, sineLike, size), best);
        }
        frame.lags[half] = Word16(best.lag);
        sub.lagOffset = 1;
    } else {
        const int lag = frame.lags[half];
        const int size = TableSize(s.rate, lag);
        const int usable = taming.UsableGains(lag - 1, lag + 2, sineLike, size);
        for (int offset = 0; offset < 4; ++offset)
            TryLag(s, lag - 1 + offset, lag, usable, best);
        sub.lagOffset = Word16(best.lag - lag + 1);
    }
    sub.adaptiveGain = Word16(best.gainIndex);

    const Subframe adaptive = AdaptiveContribution(s.past, s.rate, frame.lags[half], sub.lagOffset, sub.adaptiveGain);
    const Filtered predicted = FilterThrough(s.impulse, adaptive.data());
    Subframe left;
    for (int i = 0; i < kSubframe; ++i)
        left[i] = saturate(s.target[i] - predicted[i]);
    return left;
}

} // namespace Korvel::AudioCodec::G7231
