/*
 * Classifies each frame as speech or background noise from four measures and their distance from
 * running noise means. Decide computes the measures, feeds the minimum tracker, and spends the
 * first 32 frames gathering initial means, judging by energy alone before the last of them. From
 * then on Classify gives a raw decision, hangover and silence rules correct it, and quiet frames
 * move the means. Frames must arrive in order, numbered from 1, since the block logic and the
 * start-up both hang on the frame number.
 */
#include "Vad.h"
#include "FilterTables.h"
#include "VadTables.h"

namespace Korvel::AudioCodec::G729 {

namespace {

// Energies are in tenths of a decibel times 2048 / 100, that is 1 dB = 204.8; spectral distances and crossing rates
// in Q15.
constexpr int kFramesToStart = 32;
constexpr Word16 kQuiet = 3072; // 15 dB
constexpr Word16 k2Db = 410, k3Db = 614, k10Db = 2048, k12Db = 2458;

/// 2048 log10 of a normalised 32-bit value times 2^(exponent - 2), less an offset.
Word16 Level(Word32 x, Word16 exponent)
{
    constexpr Word16 kLog10Of2 = 9864; // Q15
    const Logarithm l = Log2(x);
    // log10 in Q16: the logarithm's exponent and fraction as the two halves of one number.
    const Word32 log10 = L_mac(Mpy_32_16({l.exponent, l.fraction}, kLog10Of2), kLog10Of2, sub(exponent, 2));
    return sub(extract_h(L_shl(log10, 11)), 4875);
}

// The order must match the `value` array in Classify, which these index. kNone selects a constant
// 0, so such a boundary is b alone.
enum Measure { kLowBand, kFullBand, kSpectrum, kCrossings, kNone };

/// Each boundary compares `lhs` with a `x` + b; `above` means active when greater.
struct Rule {
    Measure lhs;
    bool above;
    Measure x;
};

// The energy and crossing differences are mean minus frame, so a frame louder than the noise gives
// a negative one. That is why most energy rules fire when below the line.
constexpr Rule kRules[14] = {
    {kSpectrum, true, kCrossings},  {kSpectrum, true, kCrossings},  {kFullBand, false, kCrossings},
    {kFullBand, false, kCrossings}, {kFullBand, false, kNone},      {kFullBand, false, kSpectrum},
    {kSpectrum, true, kNone},       {kFullBand, false, kCrossings}, {kFullBand, false, kCrossings},
    {kFullBand, false, kNone},      {kLowBand, false, kSpectrum},   {kLowBand, true, kFullBand},
    {kLowBand, false, kFullBand},   {kLowBand, false, kFullBand}};

/// The boundaries as integers, made when compiling: a in Q20, b in Q26.
constexpr auto kLines = [] {
    std::array<std::array<int64_t, 2>, 14> lines = {};
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i] = {int64_t(kVadBoundaries[i][0] * 1048576), int64_t(kVadBoundaries[i][1] * 67108864)};
    return lines;
}();

} // namespace

// The stored block minima and the previous frame's energy are left alone.
void VoiceDetector::Restart()
{
    m_meanLsf = {};
    m_meanEnergy = m_meanFullBand = m_meanLowBand = m_meanCrossings = 0;
    m_silentFrames = m_updates = m_extensions = m_quietStartFrames = 0;
    m_mayExtend = true;
    m_minimum = kMax16;
}

bool VoiceDetector::Classify(Word16 lowBand, Word16 fullBand, Word16 spectrum, Word16 crossings) const
{
    // Everything in real units, Q26: decibels from 204.8 units each, the others from Q15.
    const int64_t value[] = {lowBand * int64_t(327680), fullBand * int64_t(327680), int64_t(spectrum) << 11,
                             int64_t(crossings) << 11, 0};
    for (int i = 0; i < 14; ++i) {
        const Rule& rule = kRules[i];
        // Q20 times Q26 is Q46, and the shift brings it back to Q26 to match b. One boundary
        // crossed is enough for speech.
        const int64_t bound = (kLines[i][0] * value[rule.x] >> 20) + kLines[i][1];
        if (rule.above ? value[rule.lhs] > bound : value[rule.lhs] < bound)
            return true;
    }
    return false;
}

// From frame 129 m_minimum covers the 16 last complete blocks plus the current one, 129 to 136
// frames. Blocks end at multiples of 8: frame 8 fills slot 0 and frame 128 slot 15.
void VoiceDetector::TrackMinimum(Word16 energy, int frame)
{
    const auto smallest = [&] { return *std::min_element(m_minima.begin(), m_minima.end()); };
    if (frame < 129) {
        // Each block of eight frames keeps its own minimum, from 32767 at the block's start.
        if (energy < m_minimum) {
            m_minimum = energy;
            m_previousMinimum = energy;
        }
        if (frame % 8 == 0) {
            m_minima[size_t(std::clamp(frame / 8 - 1, 0, 15))] = m_minimum;
            m_minimum = kMax16;
        }
    }
    if (frame % 8 == 0)
        m_previousMinimum = smallest();
    if (frame >= 129) {
        if (frame % 8 == 1) {
            // The running minimum starts from the complete blocks, while m_nextMinimum sees the
            // new block alone, so that old blocks can drop out later.
            m_minimum = m_previousMinimum;
            m_nextMinimum = kMax16;
        }
        m_minimum = std::min(m_minimum, energy);
        m_nextMinimum = std::min(m_nextMinimum, energy);
        if (frame % 8 == 0) {
            std::shift_left(m_minima.begin(), m_minima.end(), 1);
            m_minima.back() = m_nextMinimum;
            m_previousMinimum = smallest();
        }
    }
}

void VoiceDetector::UpdateMeans(Word16 energy, Word16 lowEnergy, Word16 crossings, const Lsf& lsf)
{
    // Slow at first, then slower: the means settle quickly on a new noise and then follow it.
    constexpr struct {
        int until;
        Word16 energy, other;
    } kSteps[] = {{20, 24576, 26214}, {30, 31130, 30147}, {40, 31785, 30802},
                  {50, 32440, 31457}, {60, 32604, 32440}, {INT32_MAX, 32604, 32702}};
    ++m_updates;
    const auto step = *std::find_if(std::begin(kSteps), std::end(kSteps), [&](auto s) { return m_updates < s.until; });
    const auto blend = [](Word16 mean, Word16 value, Word16 keep) {
        // With keep 24576 (0.75), a mean of 1000 and a value of 2000 give 1250.
        return round(L_mac(L_mult(keep, mean), sub(32767, keep), value));
    };
    m_meanFullBand = blend(m_meanFullBand, energy, step.energy);
    m_meanLowBand = blend(m_meanLowBand, lowEnergy, step.energy);
    m_meanCrossings = blend(m_meanCrossings, crossings, step.other);
    for (int i = 0; i < kOrder; ++i)
        m_meanLsf[i] = blend(m_meanLsf[i], lsf[i], step.other);
}

bool VoiceDetector::Decide(const VadInput& in)
{
    const Autocorrelation& r = in.r;
    const Word16 energy = Level(L_Comp({r.hi[0], r.lo[0]}), r.exponent);
    Word32 low = 0;
    for (int i = 1; i < kLags; ++i)
        low = L_mac(low, r.hi[i], kLowBandAutocorrelation[i]);
    // The autocorrelation is symmetric, so lags 1 and up count twice and lag 0 once; hence the
    // doubling before lag 0 is added.
    low = L_mac(L_shl(low, 1), r.hi[0], kLowBandAutocorrelation[0]);
    const Word16 lowEnergy = Level(low, r.exponent);

    // The spectral distance from the noise, with frequencies in cycles per sample.
    Lsf lsf;
    Word32 distance = 0;
    for (int i = 0; i < kOrder; ++i) {
        // 20861 is 2 / pi in Q15, which turns radians in Q13 into cycles per sample in Q15: pi,
        // 25736, becomes 16384, or 0.5.
        lsf[i] = mult(in.lsf[i], 20861);
        const Word16 d = sub(lsf[i], m_meanLsf[i]);
        distance = L_mac(distance, d, d);
    }
    const Word16 spectrum = extract_h(distance);
    Word16 crossings = 0;
    // The last pair reaches sample 200, one past the frame. A crossing adds 1/80 in Q15, and add
    // saturates if all 81 pairs cross.
    for (int i = 120; i <= 200; ++i)
        if (mult(in.window[i - 1], in.window[i]) < 0)
            crossings = add(crossings, 410);

    // This must run before the early return below, or the blocks of the start-up frames would be
    // missed.
    TrackMinimum(energy, in.frame);
    bool active = true;
    if (in.frame <= kFramesToStart) {
        if (energy < kQuiet) {
            active = false;
            ++m_quietStartFrames;
        } else {
            // The factor 1024 adds a 32nd of the value, so 32 frames cannot overflow the sum.
            m_meanEnergy = extract_h(L_mac(L_deposit_h(m_meanEnergy), energy, 1024));
            m_meanCrossings = extract_h(L_mac(L_deposit_h(m_meanCrossings), crossings, 1024));
            for (int i = 0; i < kOrder; ++i)
                m_meanLsf[i] = extract_h(L_mac(L_deposit_h(m_meanLsf[i]), lsf[i], 1024));
        }
    }
    if (in.frame < kFramesToStart) {
        m_previousEnergy = energy;
        return active;
    }
    if (in.frame == kFramesToStart) {
        // The sums over the loud start-up frames become means.
        const int loud = kFramesToStart - m_quietStartFrames;
        // Rescales for the quiet frames left out: 24 loud frames of 6400 add 200 each, and 4800 *
        // 32 / 24 is 6400 again.
        const auto mean = [&](Word16 sum) { return loud == 0 ? Word16(0) : saturate(sum * kFramesToStart / loud); };
        m_meanEnergy = mean(m_meanEnergy);
        m_meanCrossings = mean(m_meanCrossings);
        for (Word16& f : m_meanLsf)
            f = mean(f);
        // The loud start-up frames may hold speech, so the noise is first taken to lie 10 dB below
        // their mean, and 12 dB in the low band.
        m_meanFullBand = sub(m_meanEnergy, k10Db);
        m_meanLowBand = sub(m_meanEnergy, k12Db);
    }

    const Word16 dFull = sub(m_meanFullBand, energy);
    const Word16 dLow = sub(m_meanLowBand, lowEnergy);
    const Word16 dCrossings = sub(m_meanCrossings, crossings);
    active = energy >= kQuiet && Classify(dLow, dFull, spectrum, dCrossings);

    // Hangover: speech that fades stays speech for a while.
    bool extended = false;
    // Holds when the frame is still more than 2 dB above the noise mean.
    if (in.lastActive && !active && add(dFull, k2Db) < 0 && energy > kQuiet) {
        active = true;
        extended = true;
    }
    if (m_mayExtend) {
        if (in.activeBeforeLast && in.lastActive && !active && abs_s(sub(m_previousEnergy, energy)) <= k3Db) {
            active = true;
            extended = true;
            // The fifth extension uses up the allowance, and the next frame gets none of this
            // kind. Speech in between does not clear the count.
            if (++m_extensions > 4) {
                m_extensions = 0;
                m_mayExtend = false;
            }
        }
    } else {
        m_mayExtend = true;
    }
    if (!active)
        ++m_silentFrames;
    // After more than 10 silent frames, an onset that rises by 3 dB or less is refused once;
    // clearing the count lets the next active frame through.
    if (active && m_silentFrames > 10 && sub(energy, m_previousEnergy) <= k3Db) {
        active = false;
        m_silentFrames = 0;
    }
    if (active)
        m_silentFrames = 0;
    // Overrules speech less than 3 dB above the noise mean when the reflection coefficient is
    // below 0.6, but spares frames held by the hangover.
    if (sub(energy, k3Db) < m_meanFullBand && in.frame > 128 && !extended && in.reflection < 19661)
        active = false;

    // Does not depend on the decision: a frame near the noise in level and spectrum trains the
    // means even if it was called active.
    if (sub(energy, k3Db) < m_meanFullBand && in.reflection < 24576 && spectrum < 83)
        UpdateMeans(energy, lowEnergy, crossings, lsf);
    // Pulls a mean that has drifted from the tracked minimum back to it, and restarts the fast
    // adaptation steps. Up to frame 128 m_minimum returns to 32767 after each block and would be
    // no guide.
    if (in.frame > 128 && ((m_meanFullBand < m_minimum && spectrum < 83) || sub(m_meanFullBand, m_minimum) > k10Db)) {
        m_meanFullBand = m_minimum;
        m_updates = 0;
    }
    m_previousEnergy = energy;
    return active;
}

} // namespace Korvel::AudioCodec::G729
