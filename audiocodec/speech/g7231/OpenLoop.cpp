#include "OpenLoop.h"

namespace Korvel::AudioCodec::G7231 {

namespace {

constexpr int kLength = 2 * kSubframe;
constexpr int kHarmonicRange = 3;
constexpr Word16 kHarmonicGain = 0x2800;

int64_t Dot(const Word16* a, const Word16* b, int n)
{
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace

int OpenLoopLag(const WeightedSpeech& x, int start)
{
    const Word16* target = &x[start];
    int best = kPitchMin;
    // The best score so far, C^2 / E, kept as the fraction's parts.
    int64_t bestCross = 0;
    int64_t bestEnergy = 1;
    int64_t energy = Dot(target - kPitchMin + 1, target - kPitchMin + 1, kLength);
    for (int lag = kPitchMin; lag <= kPitchMax - 3; ++lag) {
        const Word16* past = target - lag;
        energy += past[0] * past[0] - past[kLength] * past[kLength];
        const int64_t cross = Dot(target, past, kLength);
        if (cross <= 0 || energy <= 0)
            continue;
        // cross^2 / energy against bestCross^2 / bestEnergy, in 128-bit products.
        const __int128 now = __int128(cross) * cross * bestEnergy;
        const __int128 was = __int128(bestCross) * bestCross * energy;
        if (now <= was)
            continue;
        if (lag - best < kPitchMin || now * 3 > was * 4) {
            best = lag;
            bestCross = cross;
            bestEnergy = energy;
        }
    }
    return best;
}

HarmonicFilter HarmonicFilter::Find(const WeightedSpeech& x, int start, int lag)
{
    const Word16* target = &x[start];
    const int64_t targetEnergy = Dot(target, target, kSubframe);
    HarmonicFilter filter{lag, 0};
    int64_t bestCross = 0;
    int64_t bestEnergy = 1;
    for (int i = lag - kHarmonicRange; i <= lag + kHarmonicRange; ++i) {
        const int64_t cross = Dot(target, target - i, kSubframe);
        const int64_t energy = Dot(target - i, target - i, kSubframe);
        if (cross <= 0 || energy <= 0)
            continue;
        if (__int128(cross) * cross * bestEnergy > __int128(bestCross) * bestCross * energy) {
            bestCross = cross;
            bestEnergy = energy;
            filter.lag = i;
        }
    }
    // Only a prediction gain above about 2.1 dB is worth shaping for: cross^2 > 0.375 * target * energy.
    if (bestCross == 0 || __int128(bestCross) * bestCross * 8 <= __int128(targetEnergy) * bestEnergy * 3)
        return {lag, 0};
    filter.gain = bestCross >= bestEnergy ? kHarmonicGain : Word16(bestCross * kHarmonicGain / bestEnergy);
    return filter;
}

} // namespace Korvel::AudioCodec::G7231
