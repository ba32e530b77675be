#include "ComfortNoise.h"

namespace Korvel::AudioCodec::G729 {

namespace {

/// Gaussian noise with half the amplitude that `gain` asks for.
Subframe GaussianNoise(Word16 gain, Word16& seed)
{
    constexpr Word16 kHalfRootOf40 = 19043; // sqrt(40) / 4 - 1 in Q15
    Subframe noise;
    Word32 energy = 0;
    for (Word16& sample : noise) {
        Word32 sum = 0;
        for (int i = 0; i < 12; ++i)
            sum += Random(seed);
        sample = extract_l(sum >> 7);
        energy = L_mac(energy, sample, sample);
    }
    const Word32 factor = Mpy_32_16(L_Extract(Inv_sqrt(energy >> 1)), add(gain, mult_r(gain, kHalfRootOf40)));
    const int shift = norm_l(factor);
    for (Word16& sample : noise)
        sample = shr_r(mult_r(sample, extract_h(factor << shift)), shift - 14);
    return noise;
}

/// The gain of four unit pulses that brings the signal to the level `gain` (Q3): a root of a quadratic, if it has one.
/// With h the pulses' height, E the signal's energy, b its sum at the pulses (each with its sign) and T the energy
/// wanted, 4 h^2 + 2 b h + E - T = 0. The signal is read shifted right by as much as keeps E and b in range.
bool AddPulses(Word16* signal, const Subframe& pulses, Word16 gain)
{
    constexpr Word16 kLargestPulse = 5000;
    constexpr Word16 kFiveEighths = 20480; // 40 samples at the RMS gain / 8, Q15
    int shift = 0;
    Word32 energy = 0, at = 0;
    for (;; ++shift) {
        OverflowFlag flag;
        energy = 0;
        at = 0;
        for (int i = 0; i < kSubframe; ++i) {
            const Word16 sample = shr(signal[i], shift);
            energy = flag.L_mac(energy, sample, sample);
            if (pulses[size_t(i)] != 0)
                at = flag.L_mac(at, sample, pulses[size_t(i)] > 0 ? 1 : -1);
        }
        // The discriminant below squares b with L_mult, so b must fit 16 bits with room for 4 (T - E).
        if (!flag.IsSet() && L_abs(at) < 16384 && energy < (1 << 29))
            break;
    }
    // Twice each value, as L_mac sums give them: 2E, 2b, and 2T at the signal's shift.
    const Word32 wanted = L_shr(Mpy_32_16(L_Extract(L_mult(gain, gain)), kFiveEighths), 2 * shift);
    const Word16 b = extract_l(L_shr(at, 1));
    // 2 (b^2 + 4 (T - E)) = L_mult(b, b) + 4 (2T - 2E).
    OverflowFlag flag;
    const Word32 discriminant = flag.L_add(L_mult(b, b), flag.L_shl(flag.L_sub(wanted, energy), 2));
    if (discriminant < 0)
        return false;
    // The square root of half the discriminant: x / sqrt(x) through the reciprocal root, which is Q30.
    const Word32 half = L_shr(discriminant, 1);
    const Word32 root = half == 0 ? 0 : L_shl(Mpy_32(L_Extract(half), L_Extract(Inv_sqrt(half))), 1);
    const Word32 twice = L_sub(b < 0 ? L_negate(root) : root, b);
    const Word32 height = L_shl(L_shr(L_add(twice, 2), 2), shift);
    const Word16 pulse = Word16(std::clamp<Word32>(height, -kLargestPulse, kLargestPulse));
    for (int i = 0; i < kSubframe; ++i)
        if (pulses[size_t(i)] != 0)
            signal[i] = pulses[size_t(i)] > 0 ? add(signal[i], pulse) : sub(signal[i], pulse);
    return true;
}

} // namespace

int QuantizeNoiseEnergy(Word16 mantissa, int scale)
{
    // The energy is summed with L_mac, so it is twice the sum of squares: the mean square of the 80 samples is 1/160
    // of it. The comfort-noise gain is the excitation's RMS, so the index must stand for that mean square.
    constexpr Word16 kPerSample = 205; // 1 / 160 in Q15
    const Logarithm log = Log2(Mpy_32_16(L_Extract(L_shl(mantissa, scale)), kPerSample));
    // Octaves in Q10. The steps are 4 dB up to 14 dB, and 2 dB above.
    const Word16 level = add(shl(log.exponent, 10), mult_r(log.fraction, 1024));
    if (level <= 4762)
        return mult(add(level, 3401), 24);
    return std::clamp((mult(sub(level, 340), 193) >> 2) - 1, 6, 31);
}

NoisePitch MakeNoise(Word16* excitation, Word16 gain, Word16& seed)
{
    const unsigned first = uint16_t(Random(seed));
    const unsigned second = uint16_t(Random(seed));
    const Word16 pitchGain = Word16((Random(seed) & 0x1FFF) << 1);
    const unsigned positions = (first >> 8 & 7) | (first >> 12 & 7) << 3 | (second & 7) << 6 | (second >> 4 & 15) << 9;
    const unsigned signs = (first >> 11 & 1) | (first >> 15) << 1 | (second >> 3 & 1) << 2 | (second >> 8 & 1) << 3;
    const Subframe pulses = FixedVector(positions, signs, kSubframe, 0);
    const Subframe noise = GaussianNoise(gain, seed);

    const PitchDelay delay = {40 + int(first >> 2 & 63), (first & 3) == 3 ? 0 : int(first & 3) - 1};
    RepeatPast(excitation, delay);
    for (int i = 0; i < kSubframe; ++i)
        excitation[i] = add(mult_r(excitation[i], pitchGain), noise[i]);
    if (AddPulses(excitation, pulses, gain))
        return {Word16(pitchGain >> 1), delay.whole};
    // The past excitation alone was too loud.
    std::ranges::copy(noise, excitation);
    AddPulses(excitation, pulses, gain);
    return {0, delay.whole};
}

} // namespace Korvel::AudioCodec::G729
