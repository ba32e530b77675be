/*
 * Quantises comfort noise gains and builds a frame of random excitation at a given gain. The
 * quantiser has three segments with levels 2, 4 and 8 apart, and both directions use the same
 * level formula. The excitation is drawn from one running seed as lags, pitch gains, grids, signs
 * and positions. It is then built half a frame at a time: pitch prediction from the past first,
 * then 11 pulses whose common amplitude is solved for the wanted energy.
 */
#include "ComfortNoise.h"
#include "Excitation.h"
#include "NoiseTables.h"

#include <cmath>

namespace Korvel::AudioCodec::G7231 {

namespace {

/// The lowest level of each segment of the SID gain quantiser: the square roots of half its bounds.
constexpr Word16 kSegmentBase[3] = {0, 32, 96};
static_assert(2 * kSegmentBase[1] * kSegmentBase[1] == kNoiseSegmentBounds[0]);
static_assert(2 * kSegmentBase[2] * kSegmentBase[2] == kNoiseSegmentBounds[1]);
constexpr Word16 kLargestSidGain = 63;

constexpr int kHalfFrame = 2 * kSubframe;
constexpr int kPulsesPerHalf = 11;
constexpr Word16 kInversePulsesPerHalf = 2979;
constexpr Word16 kAdaptiveGains = 50;
constexpr Word16 kLargestPulse = 10000;
// The lag used is the noise lag - 1 + offset. In a half's second subframe the past is read 60
// samples further on, without the first subframe's output, so that lag must be at least 122: the
// last read is then at 60 - 122 + 61 = -1, the newest past sample. The ranges keep both halves at
// or below 143.
constexpr int kFirstNoiseLag = 123;
constexpr Word16 kNoiseLagRange[2] = {21, 19};
constexpr Word16 kNoiseLagOffsets[kSubframes] = {1, 0, 1, 3};

Word16 Level(int segment, Word16 step)
{
    return add(kSegmentBase[segment], shl(step, segment + 1));
}

// Finds the step by halving, comparing x with twice the squared level. x = 5000 lies in segment 1:
// testing steps 8, 4 and 6 leads to 5 (2 * 52^2 = 5408), but its neighbour 4 (2 * 48^2 = 4608) is
// nearer, so the index is 16 + 4 = 20.
Word16 QuantizeLevel(Word32 x)
{
    if (x >= kNoiseSegmentBounds[2])
        return kLargestSidGain;
    int segment = 0;
    int steps = 3;
    if (x >= kNoiseSegmentBounds[1]) {
        segment = 2;
        steps = 4;
    } else if (x >= kNoiseSegmentBounds[0]) {
        segment = 1;
    }
    Word16 j = shl(1, steps);
    Word16 k = shr(j, 1);
    for (int i = 0; i < steps; ++i) {
        const Word16 level = Level(segment, j);
        j = x >= L_mult(level, level) ? add(j, k) : sub(j, k);
        k = shr(k, 1);
    }
    const Word16 level = Level(segment, j);
    const Word32 above = L_sub(L_mult(level, level), x);
    // In segments 0 and 1 the neighbour may be step 16, which needs no special case: its level and
    // index are those of the next segment's step 0.
    const Word16 other = above <= 0 ? add(j, 1) : sub(j, 1);
    const Word16 otherLevel = Level(segment, other);
    const Word32 below = L_sub(x, L_mult(otherLevel, otherLevel));
    const bool keep = above <= 0 ? above > below : above < below;
    return add(shl(Word16(segment), 4), keep ? j : other);
}

Word16 MostSignificantShift(const Word16* x, int count)
{
    Word16 largest = 0;
    for (int i = 0; i < count; ++i)
        largest = std::max(largest, abs_s(x[i]));
    if (largest == 0)
        return 0;
    // Brings the peak to 1024 .. 2047, so that 120 doubled squares fit in 32 bits; quiet input is
    // raised at most fourfold.
    return std::max<Word16>(-2, sub(4, norm_s(largest)));
}

/// The pulse amplitude that brings the half frame's energy to `gain`: the root of the quadratic nearest zero.
Word16 PulseAmplitude(const Word16* excitation, const Word16* positions, const Word16* signs, Word16 gain)
{
    Word16 shift = MostSignificantShift(excitation, kHalfFrame);
    Word16 scaled[kHalfFrame];
    Word32 energy = 0;
    for (int i = 0; i < kHalfFrame; ++i) {
        scaled[i] = shr(excitation[i], shift);
        energy = L_mac(energy, scaled[i], scaled[i]);
    }
    Word32 acc = 0;
    for (int i = 0; i < kPulsesPerHalf; ++i)
        acc = L_mac(acc, scaled[positions[i]], signs[i]);
    const Word16 cross = extract_h(L_shl(acc, 1));

    // 120 times the square of the gain, which is 4 times the noise's amplitude.
    const Word16 gainTimesLength = extract_l(L_shr(L_mult(gain, kSubframe), 6));
    // Twice the wanted energy, on the scale of `energy`. Gain 192 with shift 0 gives (2 * 360 *
    // 192) << 2 = 552960, which is 2 * 120 * 48^2.
    acc = L_shr(L_mult(gainTimesLength, gain), sub(shl(shift, 1), 2));
    const Word32 c = L_mls(L_sub(energy, acc), kInversePulsesPerHalf);
    const Word16 b = mult_r(cross, kInversePulsesPerHalf);
    const Word32 delta = L_negate(L_msu(c, b, b));
    Word16 x = negate(b);
    // Without a positive discriminant x stays at -b, where the half frame's energy is least, so
    // the result comes as near the wanted energy as the pulses allow.
    if (delta > 0) {
        const Word16 root = SquareRoot(delta);
        x = sub(root, b);
        const Word16 other = add(b, root);
        if (abs_s(other) < abs_s(x))
            x = negate(other);
    }
    // Undoes the scaling and doubles the amplitude, because the caller multiplies it by signs of
    // +-16384, which halves it again.
    return std::clamp(shl(x, add(shift, 1)), Word16(-kLargestPulse), kLargestPulse);
}

} // namespace

Word16 DecodeSidGain(Word16 index)
{
    // Indices 48 to 63 stay in segment 2 as its steps 16 to 31. Index 20 is segment 1, step 4:
    // level 48, gain 192.
    const int segment = std::min(shr(index, 4), Word16(2));
    const Word16 step = sub(index, shl(Word16(segment), 4));
    return shl(Level(segment, step), 2);
}

Word16 QuantizeSidGain(Word16 energy, Word16 shift)
{
    const Word32 x = L_shl(L_deposit_l(energy), sub(16, shl(shift, 1)));
    return QuantizeLevel(L_mls(x, kNoiseEnergyFactor[0]));
}

void RandomExcitation(Word16 gain, Rate rate, PastExcitation& past, Word16* out, Word16& seed, G723_FrameParams& frame)
{
    // The draws share `seed`, so changing their order or number changes all later noise.
    for (int half : {0, 1})
        frame.lags[half] = Word16(RandomBelow(kNoiseLagRange[half], seed) + kFirstNoiseLag);
    for (SubframeParams& sub : frame.subframes)
        sub.adaptiveGain = Word16(RandomBelow(kAdaptiveGains, seed) + 1);
    for (int i = 0; i < kSubframes; ++i)
        frame.subframes[i].lagOffset = kNoiseLagOffsets[i];

    // Grids and signs; a half frame's second subframe starts 60 samples in.
    Word16 signs[2 * kPulsesPerHalf];
    Word16 grids[kSubframes];
    for (int half : {0, 1}) {
        Word16 bits = RandomBelow(1 << (kPulsesPerHalf + 2), seed);
        grids[2 * half] = bits & 1;
        bits = shr(bits, 1);
        grids[2 * half + 1] = Word16(kSubframe + (bits & 1));
        for (int i = 0; i < kPulsesPerHalf; ++i) {
            signs[half * kPulsesPerHalf + i] = shl(sub(Word16(bits & 2), 1), 14);
            bits = shr(bits, 1);
        }
    }
    Word16 positions[2 * kPulsesPerHalf];
    Word16* position = positions;
    for (int i = 0; i < kSubframes; ++i) {
        Word16 free[kSubframe / 2];
        for (int j = 0; j < kSubframe / 2; ++j)
            free[j] = Word16(j);
        Word16 left = kSubframe / 2;
        for (int p = 0; p < kPulses[i]; ++p) {
            const Word16 j = RandomBelow(left, seed);
            *position++ = add(shl(free[j], 1), grids[i]);
            // Moving the last free place into the one just taken keeps a subframe's pulses on
            // distinct positions.
            left = sub(left, 1);
            free[j] = free[left];
        }
    }

    for (int half : {0, 1}) {
        Word16* excitation = out + half * kHalfFrame;
        for (int s : {0, 1}) {
            const SubframeParams& sub = frame.subframes[2 * half + s];
            // The noise lags exceed a subframe, so the second subframe repeats only the older excitation.
            const Subframe adaptive = AdaptiveContribution(past.data() + s * kSubframe, rate, frame.lags[half],
                                                           sub.lagOffset, sub.adaptiveGain);
            std::copy(adaptive.begin(), adaptive.end(), excitation + s * kSubframe);
        }
        const Word16* pulsePositions = positions + half * kPulsesPerHalf;
        const Word16* pulseSigns = signs + half * kPulsesPerHalf;
        const Word16 amplitude = PulseAmplitude(excitation, pulsePositions, pulseSigns, gain);
        for (int i = 0; i < kPulsesPerHalf; ++i)
            excitation[pulsePositions[i]] = add(excitation[pulsePositions[i]], mult(amplitude, pulseSigns[i]));
        // The second half predicts from the first, so the finished half, pulses included, must
        // enter the past here.
        std::shift_left(past.begin(), past.end(), kHalfFrame);
        std::copy_n(excitation, kHalfFrame, past.end() - kHalfFrame);
    }
}

} // namespace Korvel::AudioCodec::G7231
